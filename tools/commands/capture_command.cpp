// devices: the fingerprint readers libfprint sees.  capture: images from
// one of them, written as PNG or PGM at 500 dpi.  Built only when
// libfprint is found; capture_for serves every --capture.
#include <iostream>
#include <memory>

#include "capture/fprint_reader.h"
#include "capture_source.h"

namespace qvtool {

namespace {

// Being noreturn lets capture_one and open_session end in a catch block without returning a value.
// A cancelled capture has its own exit status, and every other fault shares the reader's.
[[noreturn]] void capture_failed(const capture_error& e) {
    throw failure{e.what(), e.fault == capture_fault::cancelled ? EXIT_CANCELLED : EXIT_READER};
}

// Prompts go to standard error so that they do not mix with a report on standard output. std::endl
// flushes, so the words are visible while the reader waits for the finger.
void prompt_line(const std::string& line) {
    if (!global.quiet) std::cerr << "qvmoc: " << line << std::endl;
}

// Turns the reader's exception into the tool's failure, so callers need to handle only one kind.
captured_image capture_one(fprint_session& session, const capture_options& o) {
    try {
        return session.capture(static_cast<std::size_t>(o.device), o.timeout, prompt_line);
    } catch (const capture_error& e) {
        capture_failed(e);
    }
}

// The capture at 500 dpi, with the warning for an unknown resolution.
gray_image ready_image(const captured_image& c) {
    // A warning leaves the image usable and is passed on only after the resampling has succeeded.
    // An image_error here counts as a reader failure, since the image came from the device and not
    // from a file the user named.
    std::string warning;
    gray_image image;
    try {
        image = capture_at_500_dpi(c, &warning);
    } catch (const image_error& e) {
        throw failure{c.device + ": cannot resample the capture: " + e.what(), EXIT_READER};
    }
    if (!warning.empty()) warn(warning);
    return image;
}

// The log is hushed before the session is made, because making it already looks for readers and
// may log. fprint_session cannot be copied or moved, so the return works only because the
// temporary is constructed directly in the caller's variable.
fprint_session open_session() {
    hush_library_log();
    try {
        return fprint_session();
    } catch (const capture_error& e) {
        capture_failed(e);
    }
}

// The index printed is the position in devices(), the same number that session.capture takes to
// choose a reader.
int run_devices() {
    fprint_session session = open_session();
    report list = report::array();
    const std::vector<reader_device>& devices = session.devices();
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const reader_device& d = devices[i];
        list.push(report::object()
                      .set("index", i)
                      .set("name", d.name)
                      .set("driver", d.driver)
                      .set("scan", d.swipe ? "swipe" : "press")
                      .set("images", d.images));
        say(std::to_string(i) + ": " + d.name + " (driver " + d.driver + ", " + (d.swipe ? "swipe" : "press") + ", " +
            (d.images ? "gives images" : "no images: matches on the chip") + ")");
    }
    if (global.json) emit(report::object().set("devices", list));
    // An empty list is reported through the no-match status, so a script can tell it from success.
    // With JSON the empty array has already been emitted, and the plain sentence is left out.
    if (devices.empty()) {
        if (!global.json) say("no fingerprint readers");
        return EXIT_NO_MATCH;
    }
    return EXIT_MATCH;
}

struct capture_command_options {
    capture_options capture;
    int count = 1;
    std::string output;
};

// FILE for one capture; FILE with -K before its extension for several.
std::string numbered(const std::string& path, int k, int count) {
    // With several captures, "out.png" and k = 2 give "out-2.png". The cut is made at the last
    // dot, so earlier dots in the path stay untouched. run_capture has already checked the
    // extension, so a dot is certain to be found.
    if (count == 1) return path;
    const std::size_t dot = path.rfind('.');
    return path.substr(0, dot) + "-" + std::to_string(k) + path.substr(dot);
}

// The size test comes first because the subtraction would wrap round for a text shorter than the
// ending. The comparison is case-sensitive, so ".PNG" does not match ".png".
bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

int run_capture(const capture_command_options& o) {
    const bool png = ends_with(o.output, ".png"), pgm = ends_with(o.output, ".pgm");
    // Checked before the session is opened, so a wrong file name is reported without anyone having
    // to place a finger.
    if (!png && !pgm) throw failure{"capture: -o takes a FILE.png or FILE.pgm, not '" + o.output + "'", EXIT_USAGE};
    fprint_session session = open_session();
    // Encoded images are held in memory until all the captures are done. If the third of five
    // times out, the exception leaves before save_all and none of the files is written.
    std::vector<output_file> files;
    report captures = report::array();
    for (int k = 1; k <= o.count; ++k) {
        const captured_image c = capture_one(session, o.capture);
        const gray_image image = ready_image(c);
        const std::string path = numbered(o.output, k, o.count);
        files.push_back({path, png ? encode_png_gray(image.pixels.data(), image.width, image.height) : encode_pgm(image), false});
        captures.push(report::object()
                          .set("file", path)
                          .set("device", c.device)
                          .set("ppmm", c.ppmm)
                          .set("captured_width", c.image.width)
                          .set("captured_height", c.image.height)
                          .set("width", image.width)
                          .set("height", image.height));
    }
    save_all(files);
    if (global.json) {
        emit(report::object().set("captures", captures));
    } else {
        for (const output_file& f : files) say("captured -> " + f.path);
    }
    return EXIT_MATCH;
}

}  // namespace

// All images come from one session and are returned at 500 dpi in capture order. The first one
// that is too small ends the call, and the earlier ones are discarded with it. `source` must point
// to a string, which is left unchanged when no capture succeeds.
std::vector<gray_image> capture_for(const capture_options& options, const image_minimum& minimum, int count,
                                    std::string* source) {
    fprint_session session = open_session();
    std::vector<gray_image> images;
    for (int k = 0; k < count; ++k) {
        const captured_image c = capture_one(session, options);
        images.push_back(ready_image(c));
        // An empty refusal means the image is large enough. The check receives both the raw
        // capture and the resampled image.
        const std::string refusal = capture_too_small(c, images.back(), minimum.command, minimum.width, minimum.height);
        if (!refusal.empty()) throw failure{refusal + " (" + minimum.why + ")", EXIT_LIBRARY};
        *source = "capture from " + c.device;
    }
    return images;
}

void add_devices_command(command_set& commands) {
    commands.add("devices", "list the fingerprint readers libfprint sees (name, driver, press or swipe, images)", [] {
        return run_devices();
    });
}

void add_capture_command(command_set& commands) {
    // Shared with the callback for the same reason as in the bench command: parsing fills the
    // options after this function has returned.
    auto o = std::make_shared<capture_command_options>();
    CLI::App* command = commands.add("capture", "capture images from a fingerprint reader into PNG or PGM files at 500 dpi",
                                     [o] { return run_capture(*o); });
    add_capture_options(command, &o->capture, false);
    // The lower bound of 1 means a successful run yields at least one file.
    command->add_option("--count", o->count, "captures to take (FILE-1.png, FILE-2.png, ... when more than one)")
        ->check(CLI::Range(1, 100));
    command->add_option("-o,--output", o->output, "FILE.png or FILE.pgm")->required();
}

}  // namespace qvtool
