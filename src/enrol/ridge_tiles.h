// Nine 24 x 24 ridge tiles around the centre of the packed ridge image.
#pragma once
#include <cstdint>

#include "common/feature_context.h"
#include "format/card_format.h"

namespace qv {

// Tile places in units of one tile: centre, below, above, right, left,
// below left, below right, above right, above left.
constexpr std::int32_t TILE_ROW_STEP[TILE_SLOTS] = {0, 1, -1, 0, 0, 1, 1, -1, -1};
constexpr std::int32_t TILE_COLUMN_STEP[TILE_SLOTS] = {0, 0, 0, 1, -1, -1, 1, 1, -1};
// The 3 x 3 arrangement needs three tiles in each direction.
constexpr std::uint32_t MIN_RIDGE_SIDE = 3 * TILE_SIDE;

struct tile_set {
    std::uint32_t tile_count;
    std::int32_t tile_row[TILE_SLOTS];     // top-left sample, then offset in pixels
    std::int32_t tile_column[TILE_SLOTS];
    std::uint8_t tiles[TILE_SLOTS][TILE_BYTES];
};

// QV_ERR_BAD_ARGUMENT when either ridge resolution is not 250 or the ridge
// image is narrower or lower than 72 samples; QV_ERR_NO_MEMORY out of
// memory.
result build_ridge_tiles(const feature_context* context, tile_set* tiles);

void unpack_ridge_bits(std::uint8_t* samples, const std::uint8_t* ridge_bits, std::uint32_t width,
                       std::uint32_t height);
void fill_empty_blocks(std::uint8_t* samples, std::uint32_t width, std::uint32_t height);

}  // namespace qv
