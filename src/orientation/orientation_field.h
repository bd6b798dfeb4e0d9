// Block orientation and strength bytes of a gray image.
#pragma once
#include <cstdint>

#include "common/result_codes.h"

namespace qv {

// Blocks are FIELD_BAND_ROWS pixels square, FIELD_BAND_STEP apart.
constexpr std::uint32_t FIELD_BAND_ROWS = 32;
constexpr std::uint32_t FIELD_BAND_STEP = 16;

// Where the field reads its image from, when it is not one buffer:
// band(user, first) returns the FIELD_BAND_ROWS rows from row first on,
// `width` bytes apart, valid until the next call.  The field asks for the
// bands of its block rows in order, each FIELD_BAND_STEP rows below the
// last.
struct image_bands {
    const std::uint8_t* (*band)(void* user, std::uint32_t first);
    void* user;
};

// An image in one buffer, and its bands (which point into it).
struct whole_image {
    const std::uint8_t* pixels;
    std::uint32_t width;
};
image_bands bands_of(const whole_image* image);

// cols x rows blocks of 32 x 32 pixels every 16 pixels, centred.  The
// outputs hold cols x rows bytes each; QV_ERR_BAD_ARGUMENT grid too large,
// QV_ERR_NO_MEMORY out of memory.
result orientation_field(const std::uint8_t* image, std::uint32_t width, std::uint32_t height,
                         std::uint32_t cols, std::uint32_t rows, std::uint8_t* angles,
                         std::uint32_t* angle_count, std::uint8_t* strengths,
                         std::uint32_t* strength_count);

// The same on an image given band by band.
result orientation_field(const image_bands& image, std::uint32_t width, std::uint32_t height,
                         std::uint32_t cols, std::uint32_t rows, std::uint8_t* angles,
                         std::uint32_t* angle_count, std::uint8_t* strengths,
                         std::uint32_t* strength_count);

}  // namespace qv
