#include "command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "analysis.h"
#include "byte_files.h"
#include "decode.h"
#include "output_files.h"
#include "pair_journal.h"

namespace qvtool {

global_options global;

// Once data went to standard output, messages go to standard error.
std::ostream& messages() { return global.data_on_standard_output ? std::cerr : std::cout; }

void say(const std::string& line) {
    if (!global.quiet && !global.json) messages() << line << "\n";
}

void warn(const std::string& line) {
    if (!global.quiet) std::cerr << "qvmoc: warning: " << line << "\n";
}

// JSON is tested first, so --json prints the report even together with --quiet; only the text form
// is silenced.
void emit(const report& r) {
    if (global.json) messages() << r.to_json();
    else if (!global.quiet) messages() << r.to_text();
}

void add_image_options(CLI::App* command, image_input* input) {
    command->add_option("IMAGE", input->path,
                        "fingerprint image: PGM/PPM, PNG, TIFF, BMP, or raw bytes with --raw; '-' reads standard input")
        ->required();
    command->add_option("--raw", input->raw, "read IMAGE as headerless 8-bit gray pixels of WIDTHxHEIGHT");
    command->add_flag("--resample", input->resample,
                      "resample (bilinear) to 500 dpi when the file states another resolution");
}

gray_image load_image(const image_input& input) {
    std::vector<std::uint8_t> bytes;
    try {
        // A PNM header that states a size too large is refused before the pixels are read.
        const auto header_check = [&](const std::uint8_t* data, std::size_t size) {
            if (input.raw.empty()) check_pnm_header(data, size);
        };
        bytes = input.path == "-" ? read_standard_input(MAX_IMAGE_FILE) : read_file(input.path, MAX_IMAGE_FILE, header_check);
    } catch (const file_error& e) {
        throw failure{e.what(), EXIT_INPUT};
    } catch (const image_error& e) {
        throw failure{input.path + ": " + e.what(), EXIT_INPUT};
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
    if (image.fully_transparent)
        warn(input.path + ": every pixel is fully transparent (alpha 0); the gray values under it are used as they are");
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

// Borrows the pixels instead of copying them, so the image must outlive the record and must not
// change its pixel vector meanwhile.
fingerprint_image record_of(const gray_image& image, int finger_position) {
    return fingerprint_image{static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height), 500, 500, 0, 0,
                             finger_position, image.pixels.data()};
}

namespace {

// Hex text as --hex reads it: nothing but hex digits, separators and "0x",
// and at least one byte.
bool looks_like_hex(const std::vector<std::uint8_t>& bytes) {
    try {
        // parse_hex throws on text that is not hex, and here that is simply the answer no. An
        // empty file also gives false, so load_bytes returns it as empty bytes.
        return !parse_hex(std::string(bytes.begin(), bytes.end())).empty();
    } catch (const std::invalid_argument&) {
        return false;
    }
}

// Lets through printable ASCII, line breaks and tabs. Any byte from 0x7F up counts as binary, so
// UTF-8 text with accents does too.
bool is_text(const std::vector<std::uint8_t>& bytes) {
    for (const std::uint8_t b : bytes)
        if ((b < 0x20 && b != '\n' && b != '\r' && b != '\t') || b >= 0x7F) return false;
    return true;
}

const char* option_of(byte_kind kind) {
    switch (kind) {
    case byte_kind::header: return "give it with --header";
    case byte_kind::template_data: return "give it with --template";
    default: return "give it with --data; verify writes it for the card";
    }
}

}  // namespace

std::vector<std::uint8_t> load_bytes(const std::string& path) {
    // Half of a pair whose enrolment was cut short may not match the other.
    for (const char* suffix : {".hdr", ".tpl"}) {
        const std::string tail = suffix;
        if (path.size() <= tail.size() || path.compare(path.size() - tail.size(), tail.size(), tail) != 0) continue;
        const std::string prefix = path.substr(0, path.size() - tail.size());
        if (journal_exists(prefix + ".journal"))
            throw failure{path + ": the enrolment of " + prefix + " was interrupted; run qvmoc enrol --recover " + prefix +
                              " first",
                          EXIT_INPUT};
    }
    std::vector<std::uint8_t> bytes;
    try {
        bytes = read_file(path, MAX_BYTE_FILE);
    } catch (const file_error& e) {
        throw failure{e.what(), EXIT_INPUT};
    }
    if (!global.hex) {
        if (looks_like_hex(bytes)) throw failure{path + ": this is hex text; read it with --hex", EXIT_INPUT};
        return bytes;
    }
    try {
        return parse_hex(std::string(bytes.begin(), bytes.end()));
    } catch (const std::invalid_argument& e) {
        if (!is_text(bytes)) throw failure{path + ": this is a binary file, not hex text (read it without --hex)", EXIT_INPUT};
        throw failure{path + ": not hex text (--hex): " + e.what(), EXIT_INPUT};
    }
}

void check_byte_kind(const std::string& path, const std::vector<std::uint8_t>& bytes, byte_kind expected) {
    const auto with_article = [](byte_kind kind) {
        return std::string(kind == byte_kind::header ? "an " : kind == byte_kind::template_data ? "a " : "") + byte_kind_name(kind);
    };
    if (sniff_image_format(bytes.data(), bytes.size()) != image_format::unknown)
        throw failure{path + ": this is an image, not " + with_article(expected), EXIT_INPUT};
    const byte_kind found = identify_bytes(bytes);
    if (found != byte_kind::automatic && found != expected)
        throw failure{path + ": this is " + with_article(found) + ", not " + with_article(expected) + " (" + option_of(found) + ")",
                      EXIT_INPUT};
}

std::vector<std::uint8_t> load_byte_file(const std::string& path, byte_kind expected) {
    const std::vector<std::uint8_t> bytes = load_bytes(path);
    check_byte_kind(path, bytes, expected);
    try {
        decode_bytes(bytes, expected, false, true);
    } catch (const decode_error& e) {
        throw failure{path + ": " + e.what(), EXIT_INPUT, e.code};
    }
    return bytes;
}

std::string too_small(const std::string& path, const gray_image& image, const image_minimum& minimum) {
    // Compares the size left after the crop, though the message gives the full one. Against the
    // minimum of 129 x 144, a 120 x 400 image counts as 120 x 360 and is too small because of its
    // width.
    const std::uint32_t width = std::min<std::uint32_t>(image.width, 300), height = std::min<std::uint32_t>(image.height, 360);
    if (width >= minimum.width && height >= minimum.height) return "";
    return path + ": the image is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
           " pixels, smaller than the " + std::to_string(minimum.width) + " x " + std::to_string(minimum.height) + " that " +
           minimum.command + " needs (" + minimum.why + ")";
}

void image_refused(const std::string& path, const gray_image& image, const image_minimum& minimum, const std::string& what,
                   int code) {
    // Only this code can stem from the image size. When the size is sufficient, too_small returns
    // an empty string and the plain result code is reported below.
    if (code == QV_ERR_BAD_ARGUMENT) {
        const std::string reason = too_small(path, image, minimum);
        if (!reason.empty()) throw failure{reason, EXIT_LIBRARY, code};
    }
    library_failed(path + ": " + what, code);
}

void check_extraction(const std::string& path, const gray_image& image, const analysis& a) {
    // One minutia is enough to accept an image of any size. Without one, only a small image is
    // refused; a large one returns normally.
    if (a.context->minutia_count != 0) return;
    const std::string reason = too_small(path, image, EXTRACTION_MINIMUM);
    if (!reason.empty()) throw failure{reason, EXIT_LIBRARY};
}

void refused(const std::string& image_path, const gray_image& image, const image_minimum& minimum, const std::string& what,
             int code, const std::string& files) {
    // These codes are blamed on the header or template, so the message names the files and the
    // exit status is EXIT_INPUT. Everything else goes to image_refused, which does not return
    // either.
    switch (code) {
    case QV_ERR_WRONG_SIZE:
    case QV_ERR_NO_DATA:
    case QV_ERR_MALFORMED:
    case QV_ERR_WRONG_PREFIX:
    case QV_ERR_UNSUPPORTED:
        throw failure{files + ": the library refuses it with " + result_name(code), EXIT_INPUT, code};
    default: image_refused(image_path, image, minimum, what, code);
    }
}

namespace {

output_rules rules() {
    output_rules r;
    r.no_clobber = global.no_clobber;
    return r;
}

std::vector<std::uint8_t> as_written(const std::vector<std::uint8_t>& bytes, bool hex_allowed) {
    if (!hex_allowed || !global.hex) return bytes;
    const std::string text = format_hex(bytes);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace

void save_all(const std::vector<output_file>& files, const std::string& journal_path) {
    try {
        std::vector<std::unique_ptr<staged_output>> staged;
        std::vector<staged_output*> order;
        for (const output_file& f : files) {
            staged.push_back(std::make_unique<staged_output>(f.path, as_written(f.bytes, f.hex_allowed), rules()));
            order.push_back(staged.back().get());
            if (staged.back()->to_standard_output()) global.data_on_standard_output = true;
        }
        std::cout.flush();
        commit_outputs(order, journal_path);
        global.outputs_written = true;
    } catch (const file_error& e) {
        throw failure{e.what(), EXIT_OUTPUT};
    }
}

void save(const std::string& path, const std::vector<std::uint8_t>& bytes, bool hex_allowed) {
    save_all({output_file{path, bytes, hex_allowed}});
}

void library_failed(const std::string& what, int code) {
    throw failure{what + ": the library returns " + result_name(code), EXIT_LIBRARY, code};
}

}  // namespace qvtool
