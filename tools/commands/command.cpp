#include "command.h"

#include <cmath>
#include <cstdio>
#include <iostream>

#include "byte_files.h"
#include "decode.h"

namespace qvtool {

global_options global;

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

void library_failed(const std::string& what, int code) {
    throw failure{what + ": the library returns " + result_name(code), EXIT_LIBRARY, code};
}

}  // namespace qvtool
