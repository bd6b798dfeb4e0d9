// compare: the card's decision on the exact bytes a card receives, a
// template and verification data, with no image.
#include "command.h"
#include "evaluation/decision_words.h"
#include "internal_api/internal_api.h"

namespace qvtool {
namespace {

// Passes a template and a verification data file to the card's comparison and turns its decision
// into a report and an exit status. Both files are loaded and checked for their kind first, then
// handed over with their bytes unchanged. The score is read as a match when it is above zero.
struct compare_options {
    std::string data;
    std::string moc_template;
    bool explain = false;
};

int run_compare(const compare_options& o) {
    const std::vector<std::uint8_t> data = load_bytes(o.data);
    const std::vector<std::uint8_t> moc_template = load_bytes(o.moc_template);
    // Swapped or wrong files are named as what they are, not by the code the comparison gives.
    check_byte_kind(o.data, data, byte_kind::verification_data);
    check_byte_kind(o.moc_template, moc_template, byte_kind::template_data);
    qv::card_decision d;
    qv::decide_on_card(moc_template.data(), static_cast<std::uint32_t>(moc_template.size()), data.data(),
                       static_cast<std::uint32_t>(data.size()), &d);
    // Without --explain a refusal ends the command here, so the score lines below see decided
    // comparisons only. With it, the refusal goes on into the report.
    if (d.code != QV_OK && !o.explain) library_failed(o.data + ": the card's comparison refuses the bytes", d.code);
    report out = report::object();
    out.set("data", o.data).set("template", o.moc_template);
    if (o.explain) {
        out.set("card", decision_report(d));
    } else {
        out.set("score", d.score).set("match", d.score > 0);
    }
    if (global.json || o.explain) emit(out);
    else say(o.data + ": score " + std::to_string(d.score) + ", " + (d.score > 0 ? "match" : "no match"));
    // Reached with a refusal only under --explain: the report is out by now, and the status must
    // still tell a refusal from a plain no match.
    if (d.code != QV_OK) return EXIT_LIBRARY;
    return d.score > 0 ? EXIT_MATCH : EXIT_NO_MATCH;
}

}  // namespace

void add_compare_command(command_set& commands) {
    // Shared with the runner, because the parser fills these fields after this function has
    // returned.
    auto o = std::make_shared<compare_options>();
    CLI::App* command = commands.add(
        "compare", "the card's decision on a verification data file and a template, as the card receives them (no image)",
        [o] { return run_compare(*o); });
    command->add_option("--data", o->data, "verification data file")->required();
    command->add_option("--template", o->moc_template, "card template file")->required();
    command->add_flag("--explain", o->explain,
                      "print T, P, m, the threshold, the score at every level and, for a 0, the reason");
}

}  // namespace qvtool
