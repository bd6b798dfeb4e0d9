#include "extract/extraction_stages.h"

namespace qv {

// Placeholder until the smoothing lands.
void smooth_box(std::uint8_t**, std::int32_t, std::int32_t, std::uint8_t*, std::int32_t) {}

}  // namespace qv
