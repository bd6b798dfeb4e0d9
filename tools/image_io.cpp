/*
 * Picks a reader for a byte buffer by its first bytes and holds the helpers the readers share: the
 * size limits, the scaling to 8 bits and the gray weighting. read_image passes the whole buffer on
 * to one reader, while headerless pixels need read_raw and a size from the caller. resample and
 * encode_pgm work on a finished gray image. No call leaves state behind for the next.
 */
#include "image_io.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qvtool {

image_format sniff_image_format(const std::uint8_t* data, std::size_t size) {
    if (size >= 2 && data[0] == 'P' && data[1] >= '2' && data[1] <= '6' && data[1] != '4')
        return image_format::pnm;
    static const std::uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (size >= 8 && std::memcmp(data, png_signature, 8) == 0) return image_format::png;
    // The number 42 is stored in the byte order that the two letters announce: low byte first
    // after II, high byte first after MM.
    if (size >= 4 && ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
                      (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42)))
        return image_format::tiff;
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') return image_format::bmp;
    return image_format::unknown;
}

void check_image_size(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) throw image_error("the image is empty (0 pixels wide or high)");
    // The sides are tested first, so this test multiplies only numbers up to 20000 and cannot
    // overflow. 9000 x 8000 passes both sides but fails as 72 Mpixel.
    if (width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE || width * height > MAX_IMAGE_PIXELS)
        throw image_error("the image is " + std::to_string(width) + " x " + std::to_string(height) + " pixels (" +
                          std::to_string((width * height + 500000) / 1000000) +
                          " Mpixel); this tool reads at most 20000 pixels a side and 64 Mpixel in all");
}

std::uint8_t scale_to_8_bits(std::uint32_t value, std::uint32_t maxval) {
    if (maxval == 255) return static_cast<std::uint8_t>(value);
    // Too large samples saturate, and a maxval of 0 always returns here, before the division.
    // Below, adding half of maxval rounds to nearest: 1 of 3 gives (255 + 1) / 3 = 85.
    if (value >= maxval) return 255;
    return static_cast<std::uint8_t>((static_cast<std::uint64_t>(value) * 255 + maxval / 2) / maxval);
}

std::uint8_t luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // The weights sum to 1000, so equal r, g and b come back unchanged; pure red gives 76745 /
    // 1000 = 76.
    return static_cast<std::uint8_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

gray_image read_raw(const std::uint8_t* data, std::size_t size, std::uint32_t width,
                    std::uint32_t height) {
    check_image_size(width, height);
    const std::uint64_t expected = static_cast<std::uint64_t>(width) * height;
    // A longer file is refused like a shorter one, as pixels cut at a wrong width would shift from
    // row to row.
    if (size != expected)
        throw image_error("raw image of " + std::to_string(width) + " x " + std::to_string(height) +
                          " needs " + std::to_string(expected) + " bytes, the file has " +
                          std::to_string(size));
    gray_image image;
    image.width = width;
    image.height = height;
    image.pixels.assign(data, data + size);
    return image;
}

gray_image read_image(const std::uint8_t* data, std::size_t size) {
    switch (sniff_image_format(data, size)) {
    case image_format::pnm: return read_pnm(data, size);
    case image_format::png: return read_png(data, size);
    case image_format::tiff: return read_tiff(data, size);
    case image_format::bmp: return read_bmp(data, size);
    case image_format::unknown: break;
    }
    throw image_error("not a PGM/PPM, PNG, TIFF or BMP image (for headerless pixels use --raw WxH)");
}

gray_image resample(const gray_image& image, std::uint32_t width, std::uint32_t height) {
    check_image_size(width, height);
    gray_image out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * height);
    const double sx = static_cast<double>(image.width) / width;
    const double sy = static_cast<double>(image.height) / height;
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
        return static_cast<double>(image.pixels[static_cast<std::size_t>(y) * image.width + x]);
    };
    for (std::uint32_t j = 0; j < height; ++j) {
        // Maps the centre of an output row back to the source. From 4 rows to 2, row 0 lands at
        // 0.5 and mixes rows 0 and 1 equally; from 2 to 4 it lands at -0.25 and is clamped to 0.
        const double fy = std::clamp((j + 0.5) * sy - 0.5, 0.0, image.height - 1.0);
        const auto y0 = static_cast<std::uint32_t>(fy);
        // On the last row y0 + 1 would lie outside the image; ty is 0 there, but the pixel is
        // still read.
        const std::uint32_t y1 = std::min(y0 + 1, image.height - 1);
        const double ty = fy - y0;
        for (std::uint32_t i = 0; i < width; ++i) {
            const double fx = std::clamp((i + 0.5) * sx - 0.5, 0.0, image.width - 1.0);
            const auto x0 = static_cast<std::uint32_t>(fx);
            const std::uint32_t x1 = std::min(x0 + 1, image.width - 1);
            const double tx = fx - x0;
            const double top = at(x0, y0) * (1 - tx) + at(x1, y0) * tx;
            const double bottom = at(x0, y1) * (1 - tx) + at(x1, y1) * tx;
            const double v = top * (1 - ty) + bottom * ty;
            out.pixels[static_cast<std::size_t>(j) * width + i] =
                static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
    }
    // The resolution grows with the pixel count, so the physical size stays: 500 dpi at twice the
    // width becomes 1000.
    out.x_dpi = image.x_dpi == 0 ? 0 : image.x_dpi * width / image.width;
    out.y_dpi = image.y_dpi == 0 ? 0 : image.y_dpi * height / image.height;
    return out;
}

std::vector<std::uint8_t> encode_pgm(const gray_image& image) {
    const std::string head =
        "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    std::vector<std::uint8_t> out(head.begin(), head.end());
    out.insert(out.end(), image.pixels.begin(), image.pixels.end());
    return out;
}

}  // namespace qvtool
