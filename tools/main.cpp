// qvmoc: the library's enrolment, verification and validation on image
// files, and the tools a card integrator needs around them (decoding the
// byte strings, exporting features, drawing what the library saw).
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "analysis.h"
#include "assess/finger_placement.h"
#include "byte_files.h"
#include "decode.h"
#include "feature_export.h"
#include "image_io.h"
#include "feature_picture.h"
#include "qvmoc.h"
#include "report.h"
#include "synthesis/synthetic_set.h"

using namespace qvtool;

namespace {

// Exit statuses.
constexpr int EXIT_MATCH = 0;
constexpr int EXIT_NO_MATCH = 1;  // validate: no match; verify: nothing to send
constexpr int EXIT_USAGE = 2;     // the command line is wrong
constexpr int EXIT_INPUT = 3;     // an input file cannot be read or is malformed
constexpr int EXIT_LIBRARY = 4;   // the library refused (its result code is named)
constexpr int EXIT_OUTPUT = 5;    // an output file cannot be written

constexpr std::uint64_t MAX_IMAGE_FILE = 1ull << 30;
constexpr std::uint64_t MAX_BYTE_FILE = 16ull << 20;

struct options {
    bool json = false;
    bool hex = false;
    bool quiet = false;
};
options global;

// A failure that ends the command: the message (one line) and the status.
struct failure {
    std::string message;
    int status;
    int code = 0;  // the library's result code, when it has one
};

// Buffers returned by the library, released when they go out of scope.
struct library_buffer {
    std::uint8_t* data = nullptr;
    std::int32_t length = 0;
    ~library_buffer() { qv_free_template(data); }
    std::vector<std::uint8_t> bytes() const { return std::vector<std::uint8_t>(data, data + (data ? length : 0)); }
};

void say(const std::string& line) {
    if (!global.quiet && !global.json) std::cout << line << "\n";
}

void warn(const std::string& line) {
    if (!global.quiet) std::cerr << "qvmoc: warning: " << line << "\n";
}

void emit(const report& r) {
    if (global.json) std::cout << r.to_json();
    else if (!global.quiet) std::cout << r.to_text();
}

// ---- image input --------------------------------------------------------

struct image_input {
    std::string path;
    std::string raw;  // "WIDTHxHEIGHT" for headerless pixels
    bool resample = false;
};

void add_image_options(CLI::App* command, image_input* input) {
    command->add_option("IMAGE", input->path,
                        "fingerprint image: PGM/PPM, PNG, TIFF, BMP, or raw bytes with --raw")
        ->required();
    command->add_option("--raw", input->raw, "read IMAGE as headerless 8-bit gray pixels of WIDTHxHEIGHT");
    command->add_flag("--resample", input->resample,
                      "resample (bilinear) to 500 dpi when the file states another resolution");
}

gray_image load_image(const image_input& input) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = read_file(input.path, MAX_IMAGE_FILE);
    } catch (const file_error& e) {
        throw failure{e.what(), EXIT_INPUT};
    }
    gray_image image;
    try {
        if (!input.raw.empty()) {
            unsigned long width = 0, height = 0;
            char x = 0, extra = 0;
            if (std::sscanf(input.raw.c_str(), "%lu%c%lu%c", &width, &x, &height, &extra) != 3 || (x != 'x' && x != 'X'))
                throw failure{"--raw needs WIDTHxHEIGHT, e.g. 300x360, not '" + input.raw + "'", EXIT_USAGE};
            if (width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE)
                throw image_error("--raw " + input.raw + " is larger than this tool accepts (20000 x 20000, 64 Mpixel)");
            image = read_raw(bytes.data(), bytes.size(), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
        } else {
            image = read_image(bytes.data(), bytes.size());
        }
    } catch (const image_error& e) {
        throw failure{input.path + ": " + e.what(), EXIT_INPUT};
    }
    const bool stated = image.x_dpi > 0 && image.y_dpi > 0;
    const bool off = stated && (std::fabs(image.x_dpi - 500) > 5 || std::fabs(image.y_dpi - 500) > 5);
    if (off && input.resample) {
        const auto width = static_cast<std::uint32_t>(std::lround(image.width * 500.0 / image.x_dpi));
        const auto height = static_cast<std::uint32_t>(std::lround(image.height * 500.0 / image.y_dpi));
        try {
            image = resample(image, width, height);
        } catch (const image_error& e) {
            throw failure{input.path + ": cannot resample: " + e.what(), EXIT_INPUT};
        }
    } else if (off) {
        char text[160];
        std::snprintf(text, sizeof text, "%s states %.0f x %.0f dpi; the library assumes 500 dpi (--resample converts)",
                      input.path.c_str(), image.x_dpi, image.y_dpi);
        warn(text);
    }
    if (image.width > 0x7FFFFFFF || image.height > 0x7FFFFFFF) throw failure{input.path + ": image too large", EXIT_INPUT};
    return image;
}

fingerprint_image record_of(const gray_image& image, int finger_position) {
    return fingerprint_image{static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height), 500, 500, 0, 0,
                             finger_position, image.pixels.data()};
}

// ---- byte files ---------------------------------------------------------

std::vector<std::uint8_t> load_bytes(const std::string& path) {
    try {
        std::vector<std::uint8_t> bytes = read_file(path, MAX_BYTE_FILE);
        if (!global.hex) return bytes;
        try {
            return parse_hex(std::string(bytes.begin(), bytes.end()));
        } catch (const std::invalid_argument& e) {
            throw failure{path + ": not hex text (--hex): " + e.what(), EXIT_INPUT};
        }
    } catch (const file_error& e) {
        throw failure{e.what(), EXIT_INPUT};
    }
}

void save(const std::string& path, const std::vector<std::uint8_t>& bytes, bool hex_allowed) {
    try {
        if (hex_allowed && global.hex) {
            const std::string text = format_hex(bytes);
            write_private_file(path, std::vector<std::uint8_t>(text.begin(), text.end()));
        } else {
            write_private_file(path, bytes);
        }
    } catch (const file_error& e) {
        throw failure{e.what(), EXIT_OUTPUT};
    }
}

[[noreturn]] void library_failed(const std::string& what, int code) {
    throw failure{what + ": the library returns " + result_name(code), EXIT_LIBRARY, code};
}

// ---- subcommands --------------------------------------------------------

struct enrol_options {
    image_input image;
    std::string far;
    std::string level;
    int finger = 0;
    bool quality = false;
    std::string prefix;
};

// A probability (with a decimal point, an exponent or a fraction) or an
// integer far_value.
std::int32_t parse_far(const std::string& text) {
    if (text.find_first_of(".eE/") == std::string::npos) {
        try {
            std::size_t used = 0;
            const long long v = std::stoll(text, &used);
            if (used == text.size() && v >= INT32_MIN && v <= INT32_MAX) return static_cast<std::int32_t>(v);
        } catch (const std::exception&) {
        }
        throw failure{"--far: '" + text + "' is neither a probability nor a 32-bit far_value", EXIT_USAGE};
    }
    double p = 0;
    try {
        std::size_t used = 0;
        const std::size_t slash = text.find('/');
        if (slash != std::string::npos) {
            const double num = std::stod(text.substr(0, slash)), den = std::stod(text.substr(slash + 1));
            if (den <= 0) throw std::invalid_argument("zero denominator");
            p = num / den;
        } else {
            p = std::stod(text, &used);
            if (used != text.size()) throw std::invalid_argument("trailing text");
        }
    } catch (const std::exception&) {
        throw failure{"--far: '" + text + "' is not a probability", EXIT_USAGE};
    }
    if (!(p >= 0 && p <= 1)) throw failure{"--far: a probability lies between 0 and 1", EXIT_USAGE};
    return static_cast<std::int32_t>(std::floor(p * 2147483647.0));
}

int run_enrol(const enrol_options& o) {
    std::int32_t far_value = 214748;
    if (!o.far.empty()) far_value = parse_far(o.far);
    if (!o.level.empty()) {
        const security_level_info* found = nullptr;
        for (const auto& level : security_levels)
            if (o.level == level.name) found = &level;
        if (found == nullptr) throw failure{"--level must be one of 1e-2, 1e-3, 1e-4, 1e-5, 3e-6, 1e-6", EXIT_USAGE};
        far_value = found->lower_bound;
    }
    const gray_image image = load_image(o.image);
    const fingerprint_image record = record_of(image, o.finger);
    library_buffer header, moc_template;
    std::int32_t quality = 0;
    const std::int32_t r = qv_image_to_moc_template(&record, far_value, FORMAT_MOC_TILES, &header.data, &header.length,
                                                    &moc_template.data, &moc_template.length,
                                                    o.quality ? &quality : nullptr);
    if (r != QV_OK) library_failed(o.image.path + ": enrolment failed", r);
    const std::vector<std::uint8_t> header_bytes = header.bytes(), template_bytes = moc_template.bytes();
    const std::string header_path = o.prefix + ".hdr", template_path = o.prefix + ".tpl";
    save(header_path, header_bytes, true);
    save(template_path, template_bytes, true);

    // The level as the template records it: stored rate and threshold.
    std::int32_t stored = 0;
    int threshold = -1;
    if (template_bytes.size() >= 9) stored = static_cast<std::int32_t>(static_cast<std::uint32_t>(template_bytes[5]) << 24 |
                                                                      template_bytes[6] << 16 | template_bytes[7] << 8 | template_bytes[8]);
    if (!template_bytes.empty()) threshold = template_bytes.back();
    const security_level_info* level = level_of_template(stored, threshold);
    report out = report::object();
    out.set("image", o.image.path);
    out.set("far_value", far_value);
    out.set("level", level != nullptr ? level->name : "unknown");
    out.set("stored_far_value", stored);
    out.set("match_threshold", threshold);
    out.set("header", report::object().set("file", header_path).set("length", header_bytes.size()));
    out.set("template", report::object().set("file", template_path).set("length", template_bytes.size()));
    if (o.quality) out.set("quality", quality);
    if (global.json) {
        emit(out);
    } else {
        say("enrolled " + o.image.path + ": header " + std::to_string(header_bytes.size()) + " bytes -> " + header_path +
            ", template " + std::to_string(template_bytes.size()) + " bytes -> " + template_path + ", level " +
            (level != nullptr ? level->name : "unknown") + " (threshold " + std::to_string(threshold) + ")" +
            (o.quality ? ", quality " + std::to_string(quality) : ""));
    }
    return EXIT_MATCH;
}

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

struct verify_options {
    image_input image;
    std::string header;
    std::string output;
};

int run_verify(const verify_options& o) {
    const std::vector<std::uint8_t> header = load_bytes(o.header);
    const gray_image image = load_image(o.image);
    const fingerprint_image record = record_of(image, 0);
    library_buffer data;
    const std::int32_t r = qv_image_to_verification_data(&record, header.data(), static_cast<std::int32_t>(header.size()),
                                                         &data.data, &data.length);
    if (r != QV_OK) library_failed(o.image.path + ": verification failed", r);
    report out = report::object();
    out.set("image", o.image.path);
    out.set("length", data.length);
    if (data.length == 0) {
        const std::string reason = why_empty(image);
        out.set("file", report());
        out.set("empty", true);
        out.set("reason", reason);
        if (global.json) emit(out);
        else if (!global.quiet) std::cout << o.image.path << ": no verification data: " << reason << "; nothing written\n";
        return EXIT_NO_MATCH;
    }
    save(o.output, data.bytes(), true);
    out.set("file", o.output);
    out.set("empty", false);
    if (global.json) emit(out);
    else say("verification data of " + o.image.path + ": " + std::to_string(data.length) + " bytes -> " + o.output);
    return EXIT_MATCH;
}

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

struct decode_options {
    std::string file;
    std::string as = "auto";
    bool pictures = false;
};

int run_decode(const decode_options& o) {
    const std::vector<std::uint8_t> bytes = load_bytes(o.file);
    byte_kind kind = byte_kind::automatic;
    if (o.as == "header") kind = byte_kind::header;
    else if (o.as == "template") kind = byte_kind::template_data;
    else if (o.as == "data") kind = byte_kind::verification_data;
    try {
        report r = decode_bytes(bytes, kind, o.pictures, global.json);
        if (global.json) {
            r.set("file", o.file);
            emit(r);
        } else {
            say(o.file + ":");
            emit(r);
        }
        return EXIT_MATCH;
    } catch (const decode_error& e) {
        throw failure{o.file + ": " + e.what(), EXIT_INPUT, e.code};
    }
}

struct features_options {
    image_input image;
    std::string format = "json";
    std::string output;
    std::string ridges;
    int finger = 0;
};

int run_features(const features_options& o) {
    const gray_image image = load_image(o.image);
    analysis a;
    try {
        a = analyse_image(image);
    } catch (const library_error& e) {
        library_failed(o.image.path + ": " + e.what(), e.code);
    }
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
        bytes = features_iso19794_2(a, image, o.finger);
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
        std::cout.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return EXIT_MATCH;
}

struct inspect_options {
    image_input image;
    std::string header;
    std::string output;
};

int run_inspect(const inspect_options& o) {
    std::vector<std::uint8_t> header;
    if (!o.header.empty()) header = load_bytes(o.header);
    const gray_image image = load_image(o.image);
    analysis a;
    try {
        a = analyse_image(image);
    } catch (const library_error& e) {
        library_failed(o.image.path + ": " + e.what(), e.code);
    }
    report summary;
    rgb_picture picture;
    try {
        picture = draw_inspection(a, header, &summary);
    } catch (const decode_error& e) {
        throw failure{o.header + ": " + e.what(), EXIT_INPUT, e.code};
    } catch (const library_error& e) {
        library_failed(o.image.path + ": " + e.what(), e.code);
    }
    try {
        save(o.output, encode_png_rgb(picture.rgb.data(), picture.width, picture.height), false);
    } catch (const image_error& e) {
        throw failure{o.output + ": " + e.what(), EXIT_OUTPUT};
    }
    report out = report::object();
    out.set("image", o.image.path).set("picture", o.output).set("width", picture.width).set("height", picture.height);
    out.set("crop", report::object().set("x", a.crop.x).set("y", a.crop.y).set("width", a.crop.width).set("height", a.crop.height));
    out.set("placement", placement_words(a.placement));
    if (a.quality_result == QV_OK) out.set("quality", a.quality);
    out.set("shows", summary);
    emit(out);
    return EXIT_MATCH;
}

struct synth_options {
    std::uint32_t finger = 1, impression = 1;
    std::string finger_class;
    std::string size = "300x360";
    std::string output;
    std::string set;
    std::uint32_t fingers = 10, impressions = 8;
    std::uint32_t jobs = 1;
};

int run_synth(const synth_options& o) {
    using namespace qvtool::synthesis;
    finger_options finger;
    unsigned long width = 0, height = 0;
    char x = 0, extra = 0;
    if (std::sscanf(o.size.c_str(), "%lu%c%lu%c", &width, &x, &height, &extra) != 3 || (x != 'x' && x != 'X') ||
        width < 64 || height < 64 || width > 4000 || height > 4000)
        throw failure{"synth: --size needs WIDTHxHEIGHT between 64x64 and 4000x4000, not '" + o.size + "'", EXIT_USAGE};
    finger.image_width = static_cast<std::uint32_t>(width);
    finger.image_height = static_cast<std::uint32_t>(height);
    if (!o.finger_class.empty()) {
        if (!parse_class(o.finger_class, &finger.kind))
            throw failure{"synth: --class must be arch, tented-arch, left-loop, right-loop or whorl", EXIT_USAGE};
        finger.forced_class = true;
    }
    if (!o.set.empty()) {
        set_options set;
        set.directory = o.set;
        set.fingers = o.fingers;
        set.impressions = o.impressions;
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
    if (o.output.empty()) throw failure{"synth: give -o FILE, or --set DIR", EXIT_USAGE};
    if (o.finger == 0 || o.impression == 0) throw failure{"synth: fingers and impressions count from 1", EXIT_USAGE};
    const master_finger master = make_master_finger(o.finger, finger);
    const impression_parameters parameters = draw_impression(o.finger, o.impression);
    const gray_image image = render_impression(master, parameters);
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

int main(int argc, char** argv) {
    CLI::App app{"qvmoc: fingerprint enrolment, verification and validation for match-on-card, on image files"};
    app.set_version_flag("--version", std::string("qvmoc ") + QVMOC_VERSION);
    app.require_subcommand(1);
    app.fallthrough();
    app.add_flag("--json", global.json, "machine-readable output (stable field names)");
    app.add_flag("--hex", global.hex, "read and write headers, templates and data as hex text");
    app.add_flag("-q,--quiet", global.quiet, "print nothing but errors (the exit status tells the result)");
    app.footer(
        "Exit status: 0 success (validate: match), 1 validate: no match / verify: no data, 2 usage, "
        "3 unreadable or malformed input, 4 the library refused (its code is named), 5 output not written.\n"
        "Every file written (headers, templates, data, features, pictures) is created with mode 0600.");

    enrol_options enrol;
    CLI::App* enrol_cmd = app.add_subcommand("enrol", "enrol an image: writes PREFIX.hdr (enrolment header) and PREFIX.tpl (card template)");
    add_image_options(enrol_cmd, &enrol.image);
    auto* far_option = enrol_cmd->add_option("--far", enrol.far,
                                             "accepted false-match rate: a probability (1e-4, 0.0001, 1/10000) or, written "
                                             "as a plain integer, the far_value itself (probability x 2147483647, e.g. 214748)");
    enrol_cmd->add_option("--level", enrol.level, "security level by its rate: 1e-2, 1e-3, 1e-4 (default), 1e-5, 3e-6, 1e-6")
        ->excludes(far_option);
    enrol_cmd->add_option("--finger", enrol.finger, "finger position 1..5 right thumb..little, 6..10 left (adds the subtype trailer)")
        ->check(CLI::Range(1, 10));
    enrol_cmd->add_flag("--quality", enrol.quality, "also compute the image quality (0..100)");
    enrol_cmd->add_option("-o,--output", enrol.prefix, "output prefix")->required();

    verify_options verify;
    CLI::App* verify_cmd = app.add_subcommand("verify", "build the verification data the card compares with its template");
    add_image_options(verify_cmd, &verify.image);
    verify_cmd->add_option("--header", verify.header, "enrolment header file")->required();
    verify_cmd->add_option("-o,--output", verify.output, "verification data file (not written when there is no data)")->required();

    validate_options validate;
    CLI::App* validate_cmd = app.add_subcommand("validate", "run the card's comparison on the host: score and decision");
    add_image_options(validate_cmd, &validate.image);
    validate_cmd->add_option("--header", validate.header, "enrolment header file")->required();
    validate_cmd->add_option("--template", validate.moc_template, "card template file")->required();

    decode_options decode;
    CLI::App* decode_cmd = app.add_subcommand("decode", "show the structure of an enrolment header, template or verification data");
    decode_cmd->add_option("FILE", decode.file, "the byte file")->required();
    decode_cmd->add_option("--as", decode.as, "take the file as: auto (default), header, template, data")
        ->check(CLI::IsMember({"auto", "header", "template", "data"}));
    decode_cmd->add_flag("--pictures", decode.pictures, "also draw the stored tiles and windows ('#' ridge, '.' none)");

    features_options features;
    CLI::App* features_cmd = app.add_subcommand("features", "export the minutiae, crop window, placement and quality");
    add_image_options(features_cmd, &features.image);
    features_cmd->add_option("--format", features.format,
                             "json (default); xyt: 'x y theta quality' lines, origin bottom-left, theta in degrees "
                             "counter-clockwise; iso19794-2: ISO/IEC 19794-2:2005 finger minutiae record")
        ->check(CLI::IsMember({"json", "xyt", "iso19794-2"}));
    features_cmd->add_option("-o,--output", features.output, "output file (default: standard output)");
    features_cmd->add_option("--ridges", features.ridges, "also write the binary ridge map as a PNG");
    features_cmd->add_option("--finger", features.finger, "finger position for the ISO record (0 unknown, 1..10)")
        ->check(CLI::Range(0, 10));

    inspect_options inspect;
    CLI::App* inspect_cmd = app.add_subcommand(
        "inspect", "draw what the library sees: ridges, minutiae (endings red, bifurcations green), the nine "
                   "enrolment tiles and, with --header, the reference tile found and the windows cut");
    add_image_options(inspect_cmd, &inspect.image);
    inspect_cmd->add_option("--header", inspect.header, "enrolment header to search for");
    inspect_cmd->add_option("-o,--output", inspect.output, "PNG picture")->required();

    synth_options synth;
    CLI::App* synth_cmd = app.add_subcommand(
        "synth", "generate synthetic fingerprints: one impression (-o FILE, PNG or PGM) or an FVC-style set (--set DIR)");
    synth_cmd->add_option("-o,--output", synth.output, "image file: .png for PNG, anything else PGM");
    synth_cmd->add_option("--finger", synth.finger, "which finger (seed, default 1)");
    synth_cmd->add_option("--impression", synth.impression, "which impression of it (default 1)");
    synth_cmd->add_option("--class", synth.finger_class, "force the class: arch, tented-arch, left-loop, right-loop, whorl")
        ->check(CLI::IsMember({"arch", "tented-arch", "left-loop", "right-loop", "whorl"}));
    synth_cmd->add_option("--size", synth.size, "image size WIDTHxHEIGHT at 500 dpi (default 300x360)");
    synth_cmd->add_option("--set", synth.set, "write fingers 1..F x impressions 1..I as DIR/F_I.png with DIR/parameters.json");
    synth_cmd->add_option("--fingers", synth.fingers, "fingers in the set (default 10)");
    synth_cmd->add_option("--impressions", synth.impressions, "impressions per finger in the set (default 8)");
    synth_cmd->add_option("-j,--jobs", synth.jobs, "threads writing the set (0: one per core; default 1)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return EXIT_USAGE;
    }

    try {
        if (*enrol_cmd) return run_enrol(enrol);
        if (*verify_cmd) return run_verify(verify);
        if (*validate_cmd) return run_validate(validate);
        if (*decode_cmd) return run_decode(decode);
        if (*features_cmd) return run_features(features);
        if (*inspect_cmd) return run_inspect(inspect);
        if (*synth_cmd) return run_synth(synth);
    } catch (const failure& f) {
        std::cerr << "qvmoc: " << f.message << "\n";
        if (global.json) {
            report error = report::object().set("message", f.message).set("status", f.status);
            if (f.code != 0) error.set("code", f.code).set("code_name", result_name(f.code));
            std::cout << report::object().set("error", error).to_json();
        }
        return f.status;
    } catch (const std::exception& e) {
        std::cerr << "qvmoc: " << e.what() << "\n";
        return EXIT_LIBRARY;
    }
    return EXIT_USAGE;
}
