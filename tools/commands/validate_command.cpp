// validate: the card's comparison run on the host, for an image against an
// enrolment header and template.
#include "command.h"

namespace qvtool {
namespace {

struct validate_options {
    image_input image;
    std::string header;
    std::string moc_template;
};

int run_validate(const validate_options& o) {
    const std::vector<std::uint8_t> header = load_bytes(o.header);
    const std::vector<std::uint8_t> moc_template = load_bytes(o.moc_template);
    const gray_image image = load_image(o.image);
    const fingerprint_image record = record_of(image, 0);
    std::int32_t score = 0;
    const std::int32_t r = qv_image_validate_moc_template(&record, header.data(), static_cast<std::int32_t>(header.size()),
                                                          moc_template.data(), static_cast<std::int32_t>(moc_template.size()), &score);
    if (r != QV_OK) library_failed(o.image.path + ": validation failed", r);
    report out = report::object();
    out.set("image", o.image.path).set("score", score).set("match", score > 0);
    if (global.json) emit(out);
    else say(o.image.path + ": score " + std::to_string(score) + ", " + (score > 0 ? "match" : "no match"));
    return score > 0 ? EXIT_MATCH : EXIT_NO_MATCH;
}

}  // namespace

void add_validate_command(command_set& commands) {
    auto o = std::make_shared<validate_options>();
    CLI::App* command = commands.add("validate", "run the card's comparison on the host: score and decision",
                                     [o] { return run_validate(*o); });
    add_image_options(command, &o->image);
    command->add_option("--header", o->header, "enrolment header file")->required();
    command->add_option("--template", o->moc_template, "card template file")->required();
}

}  // namespace qvtool
