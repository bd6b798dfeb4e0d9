#include "enrol/noise_generator.h"

namespace qv {

// Placeholders until the ridge tiles land.
void seed_noise(noise_generator* generator, const std::uint8_t*) { generator->state = 0; }
std::uint8_t next_noise_bit(noise_generator*) { return 0; }

}  // namespace qv
