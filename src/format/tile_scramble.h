// The scramble of the reference tile in the enrolment header.
#pragma once
#include <cstdint>

namespace qv {

// The byte constant of the tile scramble mask ((i + 1) x K modulo 256).
constexpr std::uint8_t SCRAMBLE_CONSTANT = 0x9D;

// XORs byte i with ((i + 1) x K) mod 256; applying it twice restores the tile.
void scramble_tile(std::uint8_t* tile, std::uint32_t length);

}  // namespace qv
