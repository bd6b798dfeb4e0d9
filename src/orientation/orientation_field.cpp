#include "orientation/orientation_field.h"

namespace qv {

// Placeholder until the orientation field lands.
result orientation_field(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t,
                         std::uint32_t, std::uint8_t*, std::uint32_t*, std::uint8_t*,
                         std::uint32_t*) {
    return QV_ERR_UNSUPPORTED;
}

}  // namespace qv
