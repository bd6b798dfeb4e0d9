#include "enrol/ridge_tiles.h"

namespace qv {

// Placeholders until the ridge tiles land.
result build_ridge_tiles(const feature_context*, tile_set*) { return QV_ERR_UNSUPPORTED; }
void unpack_ridge_bits(std::uint8_t*, const std::uint8_t*, std::uint32_t, std::uint32_t) {}
void fill_empty_blocks(std::uint8_t*, std::uint32_t, std::uint32_t) {}
void scramble_tile(std::uint8_t*, std::uint32_t) {}

}  // namespace qv
