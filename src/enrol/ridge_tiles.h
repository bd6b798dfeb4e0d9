// Nine 24 x 24 ridge tiles around the centre of the packed ridge image.
#pragma once
#include <cstdint>

#include "common/feature_context.h"

namespace qv {

constexpr std::uint32_t TILE_BYTES = 72;
// The byte constant of the tile scramble mask ((i + 1) x K modulo 256).
constexpr std::uint8_t SCRAMBLE_CONSTANT = 0x9D;

struct tile_set {
    std::uint32_t tile_count;
    std::int32_t tile_row[9];     // top-left sample, then offset in pixels
    std::int32_t tile_column[9];
    std::uint8_t tiles[9][TILE_BYTES];
};

// 14 when either ridge resolution is not 250 or the ridge image is
// narrower or lower than 72 samples; 9 out of memory.
result build_ridge_tiles(const feature_context* context, tile_set* tiles);

void unpack_ridge_bits(std::uint8_t* samples, const std::uint8_t* ridge_bits, std::uint32_t width,
                       std::uint32_t height);
void fill_empty_blocks(std::uint8_t* samples, std::uint32_t width, std::uint32_t height);
// XORs byte i with ((i + 1) x K) mod 256; applying it twice restores the tile.
void scramble_tile(std::uint8_t* tile, std::uint32_t length);

}  // namespace qv
