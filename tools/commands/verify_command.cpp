// verify: an image and an enrolment header to the verification data the
// card compares with its template.
#include <iostream>

#include "analysis.h"
#include "inspect/inspect.h"
#include "command.h"

namespace qvtool {
namespace {

struct verify_options {
    image_input image;
    std::string header;
    std::string output;
};

// Why the library gave no verification data: no finger, or the reference
// tile was not found well enough (and the header asks for no pair table).
std::string why_empty(const gray_image& image) {
    try {
        const analysis a = analyse_image(image);
        if (a.placement == qv::PLACEMENT_NO_FINGER) return "no finger found on the image";
    } catch (const library_error&) {
    }
    return "the enrolled reference tile was not found well enough (score below 750) and the header asks for no pair table";
}

int run_verify(const verify_options& o) {
    const std::vector<std::uint8_t> header = load_byte_file(o.header, byte_kind::header);
    const gray_image image = load_image(o.image);
    const fingerprint_image record = record_of(image, 0);
    qv::owned_buffer data;
    const std::int32_t r = qv_image_to_verification_data(&record, header.data(), static_cast<std::int32_t>(header.size()),
                                                         &data.data, &data.length);
    if (r != QV_OK) refused(o.image.path, image, VERIFY_MINIMUM, "verification failed", r, o.header + " (enrolment header)");
    report out = report::object();
    out.set("image", o.image.path);
    out.set("length", data.length);
    if (data.length == 0) {
        const std::string reason = why_empty(image);
        out.set("file", report());
        out.set("empty", true);
        out.set("reason", reason);
        if (global.json) emit(out);
        else if (!global.quiet) messages() << o.image.path << ": no verification data: " << reason << "; nothing written\n";
        return EXIT_NO_MATCH;
    }
    save(o.output, bytes_of(data), true);
    out.set("file", o.output);
    out.set("empty", false);
    if (global.json) emit(out);
    else say("verification data of " + o.image.path + ": " + std::to_string(data.length) + " bytes -> " + o.output);
    return EXIT_MATCH;
}

}  // namespace

void add_verify_command(command_set& commands) {
    auto o = std::make_shared<verify_options>();
    CLI::App* command = commands.add("verify", "build the verification data the card compares with its template",
                                     [o] { return run_verify(*o); });
    add_image_options(command, &o->image);
    command->add_option("--header", o->header, "enrolment header file")->required();
    command->add_option("-o,--output", o->output, "verification data file (not written when there is no data)")->required();
}

}  // namespace qvtool
