#include "validate/validation_driver.h"

namespace qv {

// Placeholder until the comparison lands.
result validate_template(feature_context*, const std::uint8_t*, std::int32_t,
                         const std::uint8_t*, std::int32_t, std::int32_t*) {
    return QV_ERR_UNSUPPORTED;
}

}  // namespace qv
