// Sine and cosine in 16.16 fixed point, and the integer rotation of a
// byte image that both the verification and the card side use.
#pragma once
#include <cstdint>

namespace qv {

constexpr std::uint32_t QUARTER_SINE_ENTRIES = 65;
// Entry k (0..63) is floor(65536 x sin(k x pi / 128)); entry 64 is 65535,
// so every value fits 16 bits.
extern const std::uint16_t quarter_sine_table[QUARTER_SINE_ENTRIES];

// angle in 1/256 turn; results scaled by 65536.
std::int32_t sine_q16(std::uint8_t angle);
std::int32_t cosine_q16(std::uint8_t angle);

// Nearest-neighbour rotation of a width x height byte image about its
// centre by `angle` (1/256 turn); places that fall outside read 255.
void rotate_nearest(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t width,
                    std::uint32_t height, std::uint8_t angle);

}  // namespace qv
