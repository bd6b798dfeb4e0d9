// features: the minutiae, crop window, placement and quality as JSON, xyt
// lines or an ISO/IEC 19794-2 record.
#include <iostream>

#include "analysis.h"
#include "byte_files.h"
#include "command.h"
#include "feature_export.h"

namespace qvtool {
namespace {

// Filled by the option parser and read in run_features. An empty output means standard output, an
// empty ridges means no ridge map.
struct features_options {
    image_input image;
    std::string format = "json";
    std::string output;
    std::string ridges;
    int finger = 0;
};

// Analyses the image once and renders the chosen format into one byte buffer, which then goes to a
// file, a hex dump or raw standard output. The ridge map is written before the features, so a
// failure there ends the command without any features output.
int run_features(const features_options& o) {
    const gray_image image = load_image(o.image);
    analysis a;
    try {
        a = analyse_image(image);
    } catch (const library_error& e) {
        library_failed(o.image.path + ": " + e.what(), e.code);
    }
    check_extraction(o.image.path, image, a);
    std::vector<std::uint8_t> bytes;
    bool binary = false;
    if (o.format == "json") {
        report r = features_report(a, image);
        const std::string text = r.to_json();
        bytes.assign(text.begin(), text.end());
    } else if (o.format == "xyt") {
        const std::string text = features_xyt(a, image);
        bytes.assign(text.begin(), text.end());
    } else {
        // Reached by every format other than json and xyt, so a new name in the option's list
        // needs its own branch above.
        bytes = features_iso19794_2(a, image, o.finger);
        // Hex output applies to the ISO record alone: json and xyt text goes to standard output
        // unchanged even when global.hex is set.
        binary = true;
    }
    if (!o.ridges.empty()) {
        try {
            const std::vector<std::uint8_t> pixels = ridge_map_pixels(a);
            save(o.ridges, encode_png_gray(pixels.data(), a.context->gray_width, a.context->gray_height), false);
        } catch (const image_error& e) {
            throw failure{o.ridges + ": " + e.what(), EXIT_OUTPUT};
        }
    }
    if (!o.output.empty()) {
        save(o.output, bytes, binary);
        if (global.json)
            emit(report::object().set("image", o.image.path).set("file", o.output).set("format", o.format)
                     .set("minutia_count", a.context->minutia_count));
        else
            say(o.image.path + ": " + std::to_string(a.context->minutia_count) + " minutiae, " + o.format + " -> " + o.output);
    } else if (binary && global.hex) {
        std::cout << format_hex(bytes);
    } else {
        // Written by length, not as a C string, because the ISO record may hold zero bytes. No
        // newline is added.
        std::cout.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return EXIT_MATCH;
}

}  // namespace

void add_features_command(command_set& commands) {
    // The options are shared with the run callback because parsing fills them, and the callback
    // reads them, after this function has returned.
    auto o = std::make_shared<features_options>();
    CLI::App* command = commands.add("features", "export the minutiae, crop window, placement and quality",
                                     [o] { return run_features(*o); });
    add_image_options(command, &o->image);
    command->add_option("--format", o->format,
                        "json (default); xyt: 'x y theta quality' lines as NIST's tools read them (y = height - row; theta in "
                        "degrees counter-clockwise, the ISO direction + 180); iso19794-2: ISO/IEC 19794-2:2005 finger minutiae record")
        ->check(CLI::IsMember({"json", "xyt", "iso19794-2"}));
    command->add_option("-o,--output", o->output, "output file (default: standard output)");
    command->add_option("--ridges", o->ridges, "also write the binary ridge map as a PNG");
    // Only the ISO branch reads this; the other formats ignore it.
    command->add_option("--finger", o->finger, "finger position for the ISO record (0 unknown, 1..10)")
        ->check(CLI::Range(0, 10));
}

}  // namespace qvtool
