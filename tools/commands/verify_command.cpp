// verify: an image and an enrolment header to the verification data the
// card compares with its template; of several captures (--best), the one
// the capture rule ranks first.
#include <iostream>

#include "analysis.h"
#include "capture/capture_ranking.h"
#include "internal_api/internal_api.h"
#include "command.h"

namespace qvtool {
namespace {

struct verify_options {
    std::vector<std::string> images;
    std::string raw;
    bool resample = false;
    std::string header;
    std::string output;
    bool best = false;
    bool explain = false;
};

// Why the library gave no verification data: no finger, or the reference
// tile was not found well enough (and the header asks for no pair table).
std::string why_empty(const gray_image& image) {
    // The library reports only a length of 0, so the cause is worked out from a second analysis.
    // If that finds a finger, or itself fails, the reference tile is named as the reason.
    try {
        const analysis a = analyse_image(image);
        if (a.placement == qv::PLACEMENT_NO_FINGER) return "no finger found on the image";
    } catch (const library_error&) {
    }
    return "the enrolled reference tile was not found well enough (score below 750) and the header asks for no pair table";
}

int run_verify(const verify_options& o) {
    if (o.images.size() > 1 && !o.best)
        throw failure{"several images need --best (send the best capture of them)", EXIT_USAGE};
    const std::vector<std::uint8_t> header = load_byte_file(o.header, byte_kind::header);
    std::vector<gray_image> images;
    for (const std::string& path : o.images) images.push_back(load_image(image_input{path, o.raw, o.resample}));
    // The figures before anything is built: which capture to send.
    std::vector<qv::capture_figure> figures;
    if (o.best || o.explain) {
        for (std::size_t i = 0; i < images.size(); ++i) {
            try {
                figures.push_back(capture_figure_of(images[i], header));
            } catch (const library_error& e) {
                refused(o.images[i], images[i], VERIFY_MINIMUM, "verification failed", e.code, o.header + " (enrolment header)");
            }
        }
    }
    std::size_t chosen = 0;
    if (o.best) {
        chosen = best_capture(figures);
        if (chosen == figures.size()) chosen = 0;  // none sends anything: the first one says why
    }
    const std::string& path = o.images[chosen];
    const gray_image& image = images[chosen];
    const fingerprint_image record = record_of(image, 0);
    qv::owned_buffer data;
    const std::int32_t r = qv_image_to_verification_data(&record, header.data(), static_cast<std::int32_t>(header.size()),
                                                         &data.data, &data.length);
    if (r != QV_OK) refused(path, image, VERIFY_MINIMUM, "verification failed", r, o.header + " (enrolment header)");
    report out = report::object();
    out.set("image", path);
    out.set("length", data.length);
    if (o.explain || o.best) {
        report captures = report::array();
        for (std::size_t i = 0; i < figures.size(); ++i)
            captures.push(capture_figure_report(figures[i]).set("image", o.images[i]).set("chosen", i == chosen));
        out.set("captures", captures);
    }
    if (data.length == 0) {
        const std::string reason = why_empty(image);
        out.set("file", report());
        out.set("empty", true);
        out.set("reason", reason);
        if (global.json || o.explain) emit(out);
        else if (!global.quiet) messages() << path << ": no verification data: " << reason << "; nothing written\n";
        return EXIT_NO_MATCH;
    }
    save(o.output, bytes_of(data), true);
    out.set("file", o.output);
    out.set("empty", false);
    if (global.json || o.explain) emit(out);
    else say("verification data of " + path + (o.best ? " (best of " + std::to_string(images.size()) + ")" : "") + ": " +
             std::to_string(data.length) + " bytes -> " + o.output);
    return EXIT_MATCH;
}

}  // namespace

void add_verify_command(command_set& commands) {
    auto o = std::make_shared<verify_options>();
    CLI::App* command = commands.add("verify", "build the verification data the card compares with its template",
                                     [o] { return run_verify(*o); });
    command->add_option("IMAGE", o->images,
                        "fingerprint image: PGM/PPM, PNG, TIFF, BMP, or raw bytes with --raw; several with --best")
        ->required();
    command->add_option("--raw", o->raw, "read IMAGE as headerless 8-bit gray pixels of WIDTHxHEIGHT");
    command->add_flag("--resample", o->resample, "resample (bilinear) to 500 dpi when the file states another resolution");
    command->add_option("--header", o->header, "enrolment header file")->required();
    command->add_option("-o,--output", o->output, "verification data file (not written when there is no data)")->required();
    command->add_flag("--best", o->best,
                      "of several captures, send the one that found the enrolled reference tile best (the earlier on ties)");
    command->add_flag("--explain", o->explain,
                      "print each capture's figure: reference tile score and step, windows cut and on the image, "
                      "placement, quality");
}

}  // namespace qvtool
