#include "verify/verification_format.h"

namespace qv {

// Placeholders until the serialisers land.
result serialise_tile_data(const parsed_header*, std::uint8_t**, std::uint32_t*, const std::uint8_t*,
                           const std::uint8_t*, std::uint32_t) {
    return QV_ERR_UNSUPPORTED;
}
result serialise_orientation_data(const std::uint8_t*, std::uint32_t, const std::uint8_t*,
                                  std::uint32_t, const std::uint8_t*, std::uint32_t, std::uint8_t**,
                                  std::uint32_t*) {
    return QV_ERR_UNSUPPORTED;
}

}  // namespace qv
