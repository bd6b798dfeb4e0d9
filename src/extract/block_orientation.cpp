#include "extract/extraction_stages.h"

namespace qv {

// Placeholders until the block orientation lands.
std::int32_t block_orientation(std::uint8_t**, std::int32_t, std::int32_t, std::int32_t,
                               std::uint8_t*, std::int32_t**, std::int32_t) {
    return 1;
}
float peak_position3(std::int32_t, std::int32_t, std::int32_t) { return -1.0f; }

}  // namespace qv
