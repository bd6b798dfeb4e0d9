// Fixed-point sine table of the integer rotation.
#pragma once
#include <cstdint>

namespace qv {

constexpr std::uint32_t QUARTER_SINE_ENTRIES = 65;
// Entry k (0..63) is floor(65536 x sin(k x pi / 128)); entry 64 is 65535,
// so every value fits 16 bits.
extern const std::uint16_t quarter_sine_table[QUARTER_SINE_ENTRIES];

}  // namespace qv
