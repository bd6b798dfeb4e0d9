// Finding the enrolled reference tile in a new ridge map under nine small
// rotations, and the integer rotation it uses.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/feature_context.h"
#include "enrol/enrolment_header.h"

namespace qv {

constexpr std::int32_t ROTATION_STEP_COUNT = 9;
// 0, +3, -3, +6, -6, +10, -10, +15, -15 in 1/256 turn.
extern const std::int8_t rotation_steps[ROTATION_STEP_COUNT];

struct tile_search_result {
    std::uint32_t score[ROTATION_STEP_COUNT];   // agreement per mille
    std::int32_t column[ROTATION_STEP_COUNT];   // in the 128 x 128 bit image
    std::int32_t row[ROTATION_STEP_COUNT];
    std::int32_t best;                          // index of the best step
};

std::int32_t sine_q16(std::uint8_t angle);
std::int32_t cosine_q16(std::uint8_t angle);
result crop_central_square(std::uint32_t width, std::uint32_t height, const std::uint8_t* image,
                           std::uint8_t* square);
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
void pack_half_resolution(const std::uint8_t* square, std::uint8_t* packed);
// Best placement of the tile in the area; 9 (nothing found) when its work
// buffer cannot be allocated.
result search_tile(const std::uint8_t* packed, std::uint32_t bits_width, std::uint32_t area_width,
                   std::uint32_t area_height, std::uint32_t area_x, std::uint32_t area_y,
                   const std::uint8_t* tile, std::uint32_t* score, std::uint32_t* column,
                   std::uint32_t* row, std::uint32_t row_step);
result find_reference_tile(const feature_context* context, const parsed_header* header,
                           tile_search_result* found);

}  // namespace qv
