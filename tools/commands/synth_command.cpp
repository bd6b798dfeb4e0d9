// synth: a generated fingerprint-like image, for trying the tool without
// sample data.
#include "command.h"
#include "synthetic_finger.h"

namespace qvtool {
namespace {

struct synth_options {
    synthetic_finger finger;
    std::string output;
};

int run_synth(const synth_options& o) {
    gray_image image;
    try {
        image = make_synthetic_finger(o.finger);
    } catch (const image_error& e) {
        throw failure{std::string("synth: ") + e.what(), EXIT_USAGE};
    }
    save(o.output, encode_pgm(image), false);
    if (global.json)
        emit(report::object().set("picture", o.output).set("width", image.width).set("height", image.height).set("seed", o.finger.seed));
    say("synthetic finger " + std::to_string(image.width) + " x " + std::to_string(image.height) + " (seed " +
        std::to_string(o.finger.seed) + ") -> " + o.output);
    return EXIT_MATCH;
}

}  // namespace

void add_synth_command(command_set& commands) {
    auto o = std::make_shared<synth_options>();
    CLI::App* command = commands.add("synth", "write a synthetic fingerprint-like PGM image (a test aid)",
                                     [o] { return run_synth(*o); });
    command->add_option("-o,--output", o->output, "PGM file")->required();
    command->add_option("--width", o->finger.width, "width in pixels (default 300)");
    command->add_option("--height", o->finger.height, "height in pixels (default 360)");
    command->add_option("--seed", o->finger.seed, "which finger (default 1)");
    command->add_option("--dx", o->finger.shift_x, "shift right in pixels, as a second impression");
    command->add_option("--dy", o->finger.shift_y, "shift down in pixels");
    command->add_option("--rotate", o->finger.rotation, "turn clockwise in degrees");
}

}  // namespace qvtool
