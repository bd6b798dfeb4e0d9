// Sine and cosine in 16.16 fixed point, and the integer rotation of a
// byte image that both the verification and the card side use.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qv {

constexpr std::uint32_t QUARTER_SINE_ENTRIES = 65;
// Entry k (0..63) is floor(65536 x sin(k x pi / 128)); entry 64 is 65535,
// so every value fits 16 bits.
extern const std::uint16_t quarter_sine_table[QUARTER_SINE_ENTRIES];

// angle in 1/256 turn; results scaled by 65536.
std::int32_t sine_q16(std::uint8_t angle);
std::int32_t cosine_q16(std::uint8_t angle);

// Nearest-neighbour rotation of a width x height byte image about its
// centre by `angle` (1/256 turn); places that fall outside read 255.
void rotate_nearest(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t width,
                    std::uint32_t height, std::uint8_t angle);

// A picture seen through a window of an image: pixel (x, y) is the image's
// pixel (x + left, y + top) when that lies inside the image, else 255.
struct padded_view {
    const std::uint8_t* image;
    std::uint32_t image_width, image_height;
    std::int64_t left, top;
    std::uint8_t at(std::uint32_t x, std::uint32_t y) const {
        const std::int64_t ix = static_cast<std::int64_t>(x) + left, iy = static_cast<std::int64_t>(y) + top;
        if (ix < 0 || iy < 0 || ix >= image_width || iy >= image_height) return 255;
        return image[static_cast<std::size_t>(iy) * image_width + static_cast<std::size_t>(ix)];
    }
};

// The integer rotation of rotate_nearest: destination pixel (i, j) comes
// from source column (g0 - j sine + i cosine) >> 16 and row (f0 + j cosine
// + i sine) >> 16 (wrapping 32-bit words), 255 outside.
struct rotation_steps_q16 {
    std::uint32_t width, height;  // taken modulo 65536
    bool identity;                // angle 0: a plain copy
    std::uint32_t sine, cosine, f0, g0;
    std::uint8_t sample(const std::uint8_t* source, std::uint32_t i, std::uint32_t j) const {
        if (identity) return source[static_cast<std::size_t>(j) * width + i];
        const std::uint32_t x = (g0 - j * sine + i * cosine) >> 16;
        const std::uint32_t y = (f0 + j * cosine + i * sine) >> 16;
        return x < width && y < height ? source[static_cast<std::size_t>(y) * width + x] : 255;
    }
};
rotation_steps_q16 rotation_for(std::uint32_t width, std::uint32_t height, std::uint8_t angle);

// The samples of rotate_nearest at even rows and columns only, row after
// row ((width + 1) / 2 per row): all that the half-resolution packing reads.
void rotate_nearest_even(const padded_view& source, std::uint32_t width, std::uint32_t height, std::uint8_t angle,
                         std::uint8_t* destination);

// rotate_nearest_even of a side x side square, packed to half resolution
// as pack_half_resolution_row packs (side / 16 bytes per row, side / 2
// rows), without the even samples held in between.  side is a multiple of
// 16, at most 4096.
void rotate_and_pack_half_resolution(const padded_view& source, std::uint32_t side, std::uint8_t angle,
                                     std::uint8_t* packed);

}  // namespace qv
