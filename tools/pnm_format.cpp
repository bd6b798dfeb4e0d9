// Netpbm gray and colour maps: P2/P3 (text) and P5/P6 (binary).
#include <string>

#include "image_io.h"

namespace qvtool {
namespace {

// Turns Netpbm bytes into an 8-bit gray image, with colour samples reduced through luma. A cursor
// walks the header, and on text maps the samples too, throwing image_error on malformed numbers.
// The reader takes width, height and maximum value in that order, then either keeps pulling
// numbers or steps past one separator byte and reads raw samples directly. A separate header check
// looks at the dimensions alone and stays silent on input it cannot parse.
class pnm_cursor {
public:
    pnm_cursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // Skips white space and '#' comments up to the next token.
    void skip_space() {
        while (pos_ < size_) {
            const std::uint8_t c = data_[pos_];
            if (c == '#') {
                while (pos_ < size_ && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                ++pos_;
            } else {
                return;
            }
        }
    }

    // Stops on the first non-digit without consuming it, so the byte after the maximum value is
    // still there for end_of_header().
    std::uint32_t number(const char* what) {
        skip_space();
        std::uint64_t value = 0;
        std::size_t digits = 0;
        while (pos_ < size_ && data_[pos_] >= '0' && data_[pos_] <= '9') {
            value = value * 10 + (data_[pos_] - '0');
            // Tested after each digit, so value is below 2^32 before the next multiplication and
            // the 64-bit arithmetic cannot wrap.
            if (value > 0xFFFFFFFFull) throw image_error(std::string("PNM ") + what + " is too large");
            ++pos_;
            ++digits;
        }
        // Counting digits tells a real 0 from no number at all; a sign is not a digit, so "-5"
        // fails here.
        if (digits == 0)
            throw image_error(std::string("PNM ") + what +
                              (pos_ >= size_ ? " missing (file cut short)" : " is not a number"));
        return static_cast<std::uint32_t>(value);
    }

    // The single white-space byte between the header and binary pixels.
    void end_of_header() {
        if (pos_ >= size_) throw image_error("PNM file ends after its header");
        // Steps exactly one byte: skip_space() here could swallow pixels whose values equal white
        // space or '#'.
        ++pos_;
    }

    std::size_t position() const { return pos_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    // Starts past the two-byte magic, so callers must make sure that size is at least 2 first.
    std::size_t pos_ = 2;
};

}  // namespace

void check_pnm_header(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || data[0] != 'P' || std::string("2356").find(static_cast<char>(data[1])) == std::string::npos) return;
    pnm_cursor cursor(data, size);
    std::uint32_t width = 0, height = 0;
    try {
        width = cursor.number("width");
        height = cursor.number("height");
    } catch (const image_error&) {
        return;  // a header longer than the bytes seen: the whole file decides
    }
    // Outside the try, so an exception from this check reaches the caller.
    check_image_size(width, height);
}

gray_image read_pnm(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || data[0] != 'P') throw image_error("not a PNM file");
    const char kind = static_cast<char>(data[1]);
    if (kind != '2' && kind != '3' && kind != '5' && kind != '6')
        throw image_error("unsupported PNM kind P" + std::string(1, kind) + " (P2, P3, P5, P6 are read)");
    const bool colour = kind == '3' || kind == '6';
    const bool text = kind == '2' || kind == '3';
    pnm_cursor cursor(data, size);
    const std::uint32_t width = cursor.number("width");
    const std::uint32_t height = cursor.number("height");
    const std::uint32_t maxval = cursor.number("maximum value");
    if (maxval == 0 || maxval > 65535) throw image_error("PNM maximum value must be 1 to 65535");
    // Runs before the pixel buffer is sized from these header values.
    check_image_size(width, height);

    gray_image image;
    image.width = width;
    image.height = height;
    const std::size_t count = static_cast<std::size_t>(width) * height;
    image.pixels.resize(count);
    const unsigned channels = colour ? 3 : 1;

    if (text) {
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t s[3];
            for (unsigned c = 0; c < channels; ++c) {
                const std::uint32_t v = cursor.number("sample");
                if (v > maxval) throw image_error("PNM sample above the maximum value");
                s[c] = scale_to_8_bits(v, maxval);
            }
            // Gray maps fill only s[0], so luma must not be evaluated for them.
            image.pixels[i] = colour ? luma(s[0], s[1], s[2]) : s[0];
        }
        return image;
    }

    cursor.end_of_header();
    const std::size_t bytes_per_sample = maxval > 255 ? 2 : 1;
    const std::size_t offset = cursor.position();
    const std::size_t needed = count * channels * bytes_per_sample;
    // The subtraction cannot wrap, since the cursor never passes size. A 2 x 2 P6 map with maximum
    // 65535 needs 4 * 3 * 2 = 24 bytes.
    if (size - offset < needed)
        throw image_error("PNM pixel data cut short: " + std::to_string(size - offset) + " of " +
                          std::to_string(needed) + " bytes");
    const std::uint8_t* p = data + offset;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t s[3];
        for (unsigned c = 0; c < channels; ++c) {
            std::uint32_t v = *p++;
            // Two-byte samples are big-endian: bytes 1 and 2 give 258.
            if (bytes_per_sample == 2) v = v << 8 | *p++;
            // Binary samples above the maximum are clamped, whereas text ones are rejected: with a
            // maximum of 100, byte 200 counts as 100.
            if (v > maxval) v = maxval;
            s[c] = scale_to_8_bits(v, maxval);
        }
        image.pixels[i] = colour ? luma(s[0], s[1], s[2]) : s[0];
    }
    return image;
}

}  // namespace qvtool
