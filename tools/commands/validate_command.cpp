// validate: the card's comparison run on the host, for an image against an
// enrolment header and template.
#include "analysis.h"
#include "internal_api/internal_api.h"
#include "command.h"
#include "evaluation/decision_words.h"

namespace qvtool {
namespace {

// The three inputs of one comparison; explain picks the step-by-step route instead of the exported
// function.
struct validate_options {
    image_input image;
    std::string header;
    std::string moc_template;
    bool explain = false;
};

// The validation once more on the library's own context, with the
// figures of every step; its code and score are the export's.
int explain_validation_of(const validate_options& o, const fingerprint_image& record, const std::vector<std::uint8_t>& header,
                          const std::vector<std::uint8_t>& moc_template) {
    qv::feature_context* context = nullptr;
    std::int32_t r = qv::check_image(&record);
    // Intake runs only on an image that passed the check, and r keeps the code of whichever step
    // failed first.
    if (r == QV_OK) r = qv::intake_image(&record, &context);
    // The code below has no path for a failed r, so it depends on library_failed not returning.
    if (r != QV_OK) library_failed(o.image.path + ": validation failed", r);
    qv::validation_explanation e;
    qv::explain_validation(context, header.data(), static_cast<std::int32_t>(header.size()), moc_template.data(),
                           static_cast<std::int32_t>(moc_template.size()), &e);
    // Released before e.code is looked at, so the context is freed on the failing path too.
    // Everything reported from here on comes from e.
    qv::destroy_context(&context);
    if (e.code != QV_OK) library_failed(o.image.path + ": validation failed (" + validation_words(e) + ")", e.code);
    report out = report::object();
    out.set("image", o.image.path).set("score", e.score).set("match", e.score > 0);
    out.set("explanation", explanation_report(e));
    // Emitted whether or not global.json is set: the explanation has no plain text form here.
    emit(out);
    return e.score > 0 ? EXIT_MATCH : EXIT_NO_MATCH;
}

// Loads all three inputs before choosing the route, so an unreadable file fails alike with and
// without --explain. Any score above 0 is a match.
int run_validate(const validate_options& o) {
    const std::vector<std::uint8_t> header = load_byte_file(o.header, byte_kind::header);
    const std::vector<std::uint8_t> moc_template = load_byte_file(o.moc_template, byte_kind::template_data);
    const gray_image image = load_image(o.image);
    const fingerprint_image record = record_of(image, 0);
    if (o.explain) return explain_validation_of(o, record, header, moc_template);
    std::int32_t score = 0;
    const std::int32_t r = qv_image_validate_moc_template(&record, header.data(), static_cast<std::int32_t>(header.size()),
                                                          moc_template.data(), static_cast<std::int32_t>(moc_template.size()), &score);
    // The result code does not tell which input was at fault, so the message is given both the
    // header and the template path.
    if (r != QV_OK)
        refused(o.image.path, image, VALIDATE_MINIMUM, "validation failed", r, o.header + " (enrolment header) or " + o.moc_template + " (template)");
    report out = report::object();
    out.set("image", o.image.path).set("score", score).set("match", score > 0);
    // A score of 0 on an image without a finger is no comparison at all.
    std::string reason;
    // The score alone cannot tell a missing finger from a different one, so the image is analysed
    // again, but only for a 0. An error in this second look is dropped: the validation itself
    // succeeded, and reason merely stays empty.
    if (score == 0) {
        try {
            if (analyse_image(image).placement == qv::PLACEMENT_NO_FINGER) reason = "no finger found on the image";
        } catch (const library_error&) {
        }
    }
    if (!reason.empty()) out.set("reason", reason);
    if (global.json) emit(out);
    else say(o.image.path + ": score " + std::to_string(score) + ", " + (score > 0 ? "match" : "no match") +
             (reason.empty() ? "" : " (" + reason + ")"));
    // A missing finger ends with EXIT_NO_MATCH as well; only the reason tells it from a real
    // mismatch.
    return score > 0 ? EXIT_MATCH : EXIT_NO_MATCH;
}

}  // namespace

void add_validate_command(command_set& commands) {
    // Owned jointly with the callback, which needs the options after this function has returned.
    auto o = std::make_shared<validate_options>();
    CLI::App* command = commands.add("validate", "run the card's comparison on the host: score and decision",
                                     [o] { return run_validate(*o); });
    add_image_options(command, &o->image);
    command->add_option("--header", o->header, "enrolment header file")->required();
    command->add_option("--template", o->moc_template, "card template file")->required();
    command->add_flag("--explain", o->explain,
                      "also print the reference tile search, T, P, m, the threshold and, for a 0, the reason");
}

}  // namespace qvtool
