// Pseudo-random bits for empty ridge areas: the linear congruential
// generator of the C standard's example rand(), 31-bit state.  The state
// belongs to the call that seeds it.  The enrolment fills empty tile
// blocks with it and the verification the margin of its window canvas.
#pragma once
#include <cstdint>

namespace qv {

struct noise_generator {
    std::uint32_t state;
};

// Seeds from 16 samples: bit 15 of the seed is the lowest bit of
// samples[0], bit 0 the lowest bit of samples[15].
void seed_noise(noise_generator* generator, const std::uint8_t* samples);
std::uint8_t next_noise_bit(noise_generator* generator);
// Moves the generator on by `steps` bits at once (as many next_noise_bit
// calls would).
void skip_noise_bits(noise_generator* generator, std::uint64_t steps);

}  // namespace qv
