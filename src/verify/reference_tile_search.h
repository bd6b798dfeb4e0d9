// Finding the enrolled reference tile in a new ridge map under nine small
// rotations, and the integer rotation it uses.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/feature_context.h"
#include "format/enrolment_header.h"

namespace qv {

// The search runs on the central square of this side of the ridge map.
constexpr std::uint32_t SEARCH_SQUARE_SIDE = 256;
constexpr std::int32_t ROTATION_STEP_COUNT = 9;
// 0, +3, -3, +6, -6, +10, -10, +15, -15 in 1/256 turn.
extern const std::int8_t rotation_steps[ROTATION_STEP_COUNT];

struct tile_search_result {
    std::uint32_t score[ROTATION_STEP_COUNT];   // agreement per mille
    std::int32_t column[ROTATION_STEP_COUNT];   // in the 128 x 128 bit image
    std::int32_t row[ROTATION_STEP_COUNT];
    std::int32_t best;                          // index of the best step
};

result crop_central_square(std::uint32_t width, std::uint32_t height, const std::uint8_t* image,
                           std::uint8_t* square);
void pack_half_resolution(const std::uint8_t* square, std::uint8_t* packed);
// Best placement of the tile in the area; QV_ERR_NO_MEMORY (nothing found)
// when its work buffer cannot be allocated.
result search_tile(const std::uint8_t* packed, std::uint32_t bits_width, std::uint32_t area_width,
                   std::uint32_t area_height, std::uint32_t area_x, std::uint32_t area_y,
                   const std::uint8_t* tile, std::uint32_t* score, std::uint32_t* column,
                   std::uint32_t* row, std::uint32_t row_step);
result find_reference_tile(const feature_context* context, const parsed_header* header,
                           tile_search_result* found);

}  // namespace qv
