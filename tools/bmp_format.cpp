// Windows bitmaps: uncompressed 8-bit palette, 24-bit and 32-bit pixels
// (32-bit also with bit-field masks), bottom-up or top-down.
#include <string>

#include "image_io.h"

namespace qvtool {
namespace {

std::uint32_t le16(const std::uint8_t* p) { return p[0] | p[1] << 8; }
std::uint32_t le32(const std::uint8_t* p) {
    // The top byte is widened to unsigned before its shift, as a value of 128 or more shifted by
    // 24 would not fit a signed int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Extracts the channel of a bit-field mask and scales it to 8 bits.
std::uint8_t masked(std::uint32_t pixel, std::uint32_t mask) {
    // An empty mask has no lowest set bit for the loop below to stop at, so an absent channel
    // counts as 0.
    if (mask == 0) return 0;
    unsigned shift = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    // The mask moved down to bit 0 is also the channel's largest value: 0x0000F800 gives shift 11
    // and field 31, so a full channel of 31 is scaled against 31.
    const std::uint32_t field = mask >> shift;
    return scale_to_8_bits((pixel >> shift) & field, field);
}

}  // namespace

// Checks each header field before anything relies on it, then converts the rows to grey, top row
// first whatever the order in the file. Whatever cannot be read ends in an image_error.
gray_image read_bmp(const std::uint8_t* data, std::size_t size) {
    if (size < 26 || data[0] != 'B' || data[1] != 'M') throw image_error("BMP: file too short for its headers");
    const std::uint32_t pixel_offset = le32(data + 10);
    const std::uint32_t info_size = le32(data + 14);
    if (info_size < 40) throw image_error("BMP: unsupported header (size " + std::to_string(info_size) + ")");
    // The 64-bit constant keeps a huge info_size from wrapping the sum round to a small number.
    if (size < 14ull + info_size) throw image_error("BMP: file too short for its headers");
    const std::uint8_t* info = data + 14;
    const auto raw_width = static_cast<std::int32_t>(le32(info + 4));
    const auto raw_height = static_cast<std::int32_t>(le32(info + 8));
    const std::uint32_t bits = le16(info + 14);
    const std::uint32_t compression = le32(info + 16);
    const std::uint32_t x_ppm = le32(info + 24), y_ppm = le32(info + 28);
    std::uint32_t colours_used = le32(info + 32);
    // INT32_MIN is refused because its negation, needed below for a top-down height, does not fit
    // 32 bits.
    if (raw_width <= 0 || raw_height == 0 || raw_height == INT32_MIN)
        throw image_error("BMP: invalid image size");
    const bool top_down = raw_height < 0;
    const auto width = static_cast<std::uint32_t>(raw_width);
    const std::uint32_t height = top_down ? static_cast<std::uint32_t>(-raw_height) : static_cast<std::uint32_t>(raw_height);
    check_image_size(width, height);

    // These masks match bytes stored as blue, green, red and a fourth one, read as a little-endian
    // number; they serve 32-bit files without masks of their own.
    std::uint32_t masks[3] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu};
    if (compression == 3 && bits == 32) {  // bit fields
        // A header of 52 bytes or more holds the masks itself at offset 40; after a 40-byte header
        // they follow directly, at file offset 54.
        const std::uint8_t* m = info_size >= 52 ? info + 40 : data + 14 + info_size;
        if (m + 12 > data + size) throw image_error("BMP: bit-field masks missing");
        for (int k = 0; k < 3; ++k) masks[k] = le32(m + 4 * k);
    } else if (compression != 0) {
        throw image_error("BMP: compressed bitmaps are not read (compression " + std::to_string(compression) + ")");
    }
    if (bits != 8 && bits != 24 && bits != 32)
        throw image_error("BMP: " + std::to_string(bits) + " bits per pixel (8, 24 and 32 are read)");

    // Palette: missing entries count as black.
    std::uint8_t palette[256] = {};
    if (bits == 8) {
        // A count of 0 stands for the full 256 entries, and a larger one is cut to the size of the
        // palette array.
        if (colours_used == 0 || colours_used > 256) colours_used = 256;
        const std::uint64_t palette_offset = 14ull + info_size + (compression == 3 ? 12 : 0);
        for (std::uint32_t i = 0; i < colours_used; ++i) {
            const std::uint64_t at = palette_offset + 4ull * i;
            // Entries beyond the end of the file keep their initial 0. Each entry is stored blue,
            // green, red, hence the reversed order in the luma call.
            if (at + 4 > size) break;
            palette[i] = luma(data[at + 2], data[at + 1], data[at]);
        }
    }

    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
    // * 4 = 16 bytes for 15 bytes of pixels.
    const std::uint64_t stride = (static_cast<std::uint64_t>(bits) * width + 31) / 32 * 4;
    // The offset is compared first, so that size - pixel_offset cannot wrap below zero.
    if (pixel_offset > size || stride * height > size - pixel_offset)
        throw image_error("BMP: pixel data cut short");
    gray_image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        // In a bottom-up file of 4 rows, picture row 0 is file row 3.
        const std::uint32_t file_row = top_down ? y : height - 1 - y;
        const std::uint8_t* row = data + pixel_offset + stride * file_row;
        std::uint8_t* out = image.pixels.data() + static_cast<std::size_t>(y) * width;
        for (std::uint32_t x = 0; x < width; ++x) {
            if (bits == 8) {
                out[x] = palette[row[x]];
            } else if (bits == 24) {
                const std::uint8_t* p = row + 3 * x;
                out[x] = luma(p[2], p[1], p[0]);
            } else {
                const std::uint32_t pixel = le32(row + 4 * x);
                out[x] = luma(masked(pixel, masks[0]), masked(pixel, masks[1]), masked(pixel, masks[2]));
            }
        }
    }
    // The header counts pixels per metre and an inch is 0.0254 m, so 19685 gives about 500 dpi; a
    // stated 0 stays 0.
    image.x_dpi = x_ppm * 0.0254;
    image.y_dpi = y_ppm * 0.0254;
    return image;
}

}  // namespace qvtool
