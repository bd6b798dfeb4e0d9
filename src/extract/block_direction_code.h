// The rule that turns a block's three gradient measures into its direction
// code; shared by the block orientation and its tests.
#pragma once
#include <cstdint>

namespace qv {

struct block_measures {
    std::int32_t c0, c60, c120;  // non-zero differences per measure
    std::int32_t m0, m1, m2;     // weighted sums of absolute differences
};

// 0..7, 8 for a block without direction (fewer than `block_side` changes
// in every measure, or all measures equal), 9 for an unreliable one.
std::uint8_t block_direction_code(const block_measures& m, std::int32_t block_side);

}  // namespace qv
