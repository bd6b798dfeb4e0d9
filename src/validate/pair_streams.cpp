#include "validate/pair_streams.h"

namespace qv {

// Placeholder until the tile comparison lands.
std::uint32_t compare_pair_streams(const std::uint8_t*, std::uint32_t, const std::uint8_t*,
                                   std::uint32_t, std::uint32_t) {
    return 0;
}

}  // namespace qv
