#include "format/noise_generator.h"

namespace qv {

namespace {
constexpr std::uint32_t NOISE_MULTIPLIER = 1103515245u;
constexpr std::uint32_t NOISE_INCREMENT = 12345u;
constexpr std::uint32_t NOISE_STATE_MASK = 0x7FFFFFFFu;  // 31-bit state
}  // namespace

void seed_noise(noise_generator* generator, const std::uint8_t* samples) {
    std::uint32_t seed = 0;
    for (int i = 0; i < 16; ++i) seed = (seed << 1) | (samples[i] & 1u);
    generator->state = seed;
}

std::uint8_t next_noise_bit(noise_generator* generator) {
    // Unsigned arithmetic wraps modulo 2^32; the mask then takes it modulo 2^31.
    generator->state = (generator->state * NOISE_MULTIPLIER + NOISE_INCREMENT) & NOISE_STATE_MASK;
    const std::uint32_t high = (generator->state >> 8) & 0xFFu;
    const std::uint32_t low = generator->state & 0xFFu;
    return high > low ? 1 : 0;
}

void skip_noise_bits(noise_generator* generator, std::uint64_t steps) {
    // n steps of s -> a s + c are one affine step (A, C), built by squaring;
    // every word wraps modulo 2^32, and the state is kept modulo 2^31.
    std::uint32_t a = NOISE_MULTIPLIER, c = NOISE_INCREMENT;
    std::uint32_t total_a = 1, total_c = 0;
    for (; steps != 0; steps >>= 1) {
        if ((steps & 1u) != 0) {
            total_a *= a;
            total_c = total_c * a + c;
        }
        c = c * a + c;
        a *= a;
    }
    generator->state = (generator->state * total_a + total_c) & NOISE_STATE_MASK;
}

}  // namespace qv
