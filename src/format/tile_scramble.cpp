/*
 * Masks a tile in place by byte position: byte 0 with 0x9D, byte 1 with 0x3A.
 */
#include "format/tile_scramble.h"

namespace qv {

void scramble_tile(std::uint8_t* tile, std::uint32_t length) {
    for (std::uint32_t i = 0; i < length; ++i)
        tile[i] ^= static_cast<std::uint8_t>((i + 1u) * SCRAMBLE_CONSTANT);
}

}  // namespace qv
