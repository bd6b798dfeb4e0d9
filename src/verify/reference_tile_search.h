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
// The search of every step, placement row and placement column: the tile
// the enrolment header holds is found in these; with a context's
// search_windows, evaluations count mismatches only.
result find_reference_tile(const feature_context* context, const parsed_header* header,
                           tile_search_result* found);

// Windows of the rotated, packed square for every step: what the search
// reads, which depends only on the ridge map.
constexpr std::uint32_t SEARCH_PACKED_SIDE = SEARCH_SQUARE_SIDE / 2;
constexpr std::size_t PREPARED_SEARCH_WINDOWS =
    std::size_t{ROTATION_STEP_COUNT} * SEARCH_PACKED_SIDE * (SEARCH_PACKED_SIDE - TILE_SIDE + 1);

// Builds context->search_windows once, for a context that will be searched
// for many headers; find_reference_tile then gives the same result with
// less work.  QV_OK and nothing built without a ridge map; QV_ERR_NO_MEMORY
// (nothing built) when memory runs out.  The ridge map must not change
// afterwards.
result prepare_reference_search(feature_context* context);

}  // namespace qv
