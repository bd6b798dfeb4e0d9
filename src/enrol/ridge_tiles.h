// Nine 24 x 24 ridge tiles around the centre of the packed ridge image.
#pragma once
#include <cstdint>

#include "common/feature_context.h"
#include "format/card_format.h"

namespace qv {

struct tile_set {
    std::uint32_t tile_count;
    std::int32_t tile_row[TILE_SLOTS];     // top-left sample, then offset in pixels
    std::int32_t tile_column[TILE_SLOTS];
    std::uint8_t tiles[TILE_SLOTS][TILE_BYTES];
};

// 14 when either ridge resolution is not 250 or the ridge image is
// narrower or lower than 72 samples; 9 out of memory.
result build_ridge_tiles(const feature_context* context, tile_set* tiles);

void unpack_ridge_bits(std::uint8_t* samples, const std::uint8_t* ridge_bits, std::uint32_t width,
                       std::uint32_t height);
void fill_empty_blocks(std::uint8_t* samples, std::uint32_t width, std::uint32_t height);

}  // namespace qv
