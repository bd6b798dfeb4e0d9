// synth: generated fingerprints, one impression or an FVC-style set, for
// trying the tool and testing the library without sample data.
#include <algorithm>
#include <cstdio>
#include <thread>

#include "command.h"
#include "synthesis/synthetic_set.h"

namespace qvtool {
namespace {

// fingers, impressions and jobs are read only with set; finger, impression and output only without
// it. size and finger_class serve both ways.
struct synth_options {
    std::uint32_t finger = 1, impression = 1;
    std::string finger_class;
    std::string size = "300x360";
    std::string output;
    std::string set;
    std::uint32_t fingers = 10, impressions = 8;
    std::uint32_t jobs = 1;
};

// Checks size and class first because both modes need them, then either writes a whole set and
// returns or renders a single impression.
int run_synth(const synth_options& o) {
    using namespace qvtool::synthesis;
    finger_options finger;
    unsigned long width = 0, height = 0;
    // extra exists to catch trailing text. "300x360" fills three fields and passes; "300x360a"
    // fills four and is refused, and so is "300", which fills one.
    char x = 0, extra = 0;
    if (std::sscanf(o.size.c_str(), "%lu%c%lu%c", &width, &x, &height, &extra) != 3 || (x != 'x' && x != 'X') ||
        width < 64 || height < 64 || width > 4000 || height > 4000)
        throw failure{"synth: --size needs WIDTHxHEIGHT between 64x64 and 4000x4000, not '" + o.size + "'", EXIT_USAGE};
    // The range check above makes the narrowing to 32 bits lossless.
    finger.image_width = static_cast<std::uint32_t>(width);
    finger.image_height = static_cast<std::uint32_t>(height);
    if (!o.finger_class.empty()) {
        // The option parser has already limited the names to its own list; this refuses a name
        // that parse_class does not know, should the two lists ever differ.
        if (!parse_class(o.finger_class, &finger.kind))
            throw failure{"synth: --class must be arch, tented-arch, left-loop, right-loop or whorl", EXIT_USAGE};
        // Set only when a class was asked for; otherwise kind keeps its default and is not forced.
        finger.forced_class = true;
    }
    if (!o.set.empty()) {
        set_options set;
        set.directory = o.set;
        set.fingers = o.fingers;
        set.impressions = o.impressions;
        // hardware_concurrency may return 0 when the number of cores is unknown, so at least one
        // thread is asked for.
        set.jobs = o.jobs == 0 ? std::max(1u, std::thread::hardware_concurrency()) : o.jobs;
        set.finger = finger;
        std::uint32_t written = 0;
        try {
            written = write_synthetic_set(set);
        } catch (const std::exception& e) {
            throw failure{std::string("synth: ") + e.what(), EXIT_OUTPUT};
        }
        if (global.json)
            emit(report::object().set("set", o.set).set("images", written).set("parameters", o.set + "/parameters.json"));
        say("synthetic set: " + std::to_string(o.fingers) + " fingers x " + std::to_string(o.impressions) +
            " impressions -> " + o.set + " (parameters.json)");
        return EXIT_MATCH;
    }
    // These two checks come after the set branch because a set needs neither an output file nor a
    // single finger and impression number.
    if (o.output.empty()) throw failure{"synth: give -o FILE, or --set DIR", EXIT_USAGE};
    if (o.finger == 0 || o.impression == 0) throw failure{"synth: fingers and impressions count from 1", EXIT_USAGE};
    // The finger number enters both steps: with the options it gives the master, and with the
    // impression number it gives the parameters of this one print.
    const master_finger master = make_master_finger(o.finger, finger);
    const impression_parameters parameters = draw_impression(o.finger, o.impression);
    const gray_image image = render_impression(master, parameters);
    // The length is tested first because size() - 4 would wrap round for a shorter name. The
    // comparison is case-sensitive: "a.png" gives PNG, "a.PNG" gives PGM.
    const bool png = o.output.size() >= 4 && o.output.compare(o.output.size() - 4, 4, ".png") == 0;
    save(o.output, png ? encode_png_gray(image.pixels.data(), image.width, image.height) : encode_pgm(image), false);
    report described = describe_impression(master, parameters).set("file", o.output);
    if (global.json) emit(described);
    say("synthetic finger " + std::to_string(o.finger) + " (" + class_name(master.kind) + "), impression " +
        std::to_string(o.impression) + ", " + std::to_string(image.width) + " x " + std::to_string(image.height) +
        " -> " + o.output);
    return EXIT_MATCH;
}

}  // namespace

void add_synth_command(command_set& commands) {
    // Keeps the options alive for the callback, which runs after this function has returned.
    auto o = std::make_shared<synth_options>();
    CLI::App* command = commands.add(
        "synth", "generate synthetic fingerprints: one impression (-o FILE, PNG or PGM) or an FVC-style set (--set DIR)",
        [o] { return run_synth(*o); });
    command->add_option("-o,--output", o->output, "image file: .png for PNG, anything else PGM");
    command->add_option("--finger", o->finger, "which finger (seed, default 1)");
    command->add_option("--impression", o->impression, "which impression of it (default 1)");
    command->add_option("--class", o->finger_class, "force the class: arch, tented-arch, left-loop, right-loop, whorl")
        ->check(CLI::IsMember({"arch", "tented-arch", "left-loop", "right-loop", "whorl"}));
    command->add_option("--size", o->size, "image size WIDTHxHEIGHT at 500 dpi (default 300x360)");
    command->add_option("--set", o->set, "write fingers 1..F x impressions 1..I as DIR/F_I.png with DIR/parameters.json");
    command->add_option("--fingers", o->fingers, "fingers in the set (default 10)");
    command->add_option("--impressions", o->impressions, "impressions per finger in the set (default 8)");
    command->add_option("-j,--jobs", o->jobs, "threads writing the set (0: one per core; default 1)");
}

}  // namespace qvtool
