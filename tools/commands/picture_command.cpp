// inspect: a picture of what the library sees in an image.
#include "analysis.h"
#include "command.h"
#include "decode.h"
#include "feature_picture.h"

namespace qvtool {
namespace {

// header is optional and may stay empty; output is required by the option parser.
struct inspect_options {
    image_input image;
    std::string header;
    std::string output;
};

// Reads the inputs, analyses the image, draws, saves, and reports last, so the report is emitted
// only once the picture has been saved.
int run_inspect(const inspect_options& o) {
    std::vector<std::uint8_t> header;
    if (!o.header.empty()) header = load_byte_file(o.header, byte_kind::header);
    const gray_image image = load_image(o.image);
    analysis a;
    try {
        a = analyse_image(image);
    } catch (const library_error& e) {
        library_failed(o.image.path + ": " + e.what(), e.code);
    }
    check_extraction(o.image.path, image, a);
    report summary;
    rgb_picture picture;
    try {
        // Two errors with two causes: a decode_error is reported against the header file with
        // EXIT_INPUT, a library_error against the image. The call also fills summary, which
        // becomes the "shows" entry of the report.
        picture = draw_inspection(a, header, &summary);
    } catch (const decode_error& e) {
        throw failure{o.header + ": " + e.what(), EXIT_INPUT, e.code};
    } catch (const library_error& e) {
        library_failed(o.image.path + ": " + e.what(), e.code);
    }
    try {
        // A try block of its own, so that an encoding failure is blamed on the output path with
        // EXIT_OUTPUT and not on the image.
        save(o.output, encode_png_rgb(picture.rgb.data(), picture.width, picture.height), false);
    } catch (const image_error& e) {
        throw failure{o.output + ": " + e.what(), EXIT_OUTPUT};
    }
    report out = report::object();
    out.set("image", o.image.path).set("picture", o.output).set("width", picture.width).set("height", picture.height);
    out.set("crop", report::object().set("x", a.crop.x).set("y", a.crop.y).set("width", a.crop.width).set("height", a.crop.height));
    out.set("placement", placement_words(a.placement));
    // Without a valid quality result the key is left out, so a reader of the JSON must not expect
    // it to be present.
    if (a.quality_result == QV_OK) out.set("quality", a.quality);
    out.set("shows", summary);
    emit(out);
    return EXIT_MATCH;
}

}  // namespace

void add_inspect_command(command_set& commands) {
    // Shared with the callback, which reads the options after this function has returned.
    auto o = std::make_shared<inspect_options>();
    CLI::App* command = commands.add(
        "inspect",
        "draw what the library sees: ridges, minutiae (endings red, bifurcations green), the nine "
        "enrolment tiles and, with --header, the reference tile found and the windows cut",
        [o] { return run_inspect(*o); });
    add_image_options(command, &o->image);
    command->add_option("--header", o->header, "enrolment header to search for");
    command->add_option("-o,--output", o->output, "PNG picture")->required();
}

}  // namespace qvtool
