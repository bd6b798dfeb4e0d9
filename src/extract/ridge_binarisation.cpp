#include "extract/extraction_stages.h"

namespace qv {

// Placeholder until the binarisation lands.
std::int32_t binarise_ridges(const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t,
                             std::uint8_t**, std::uint8_t**) {
    return 1;
}

}  // namespace qv
