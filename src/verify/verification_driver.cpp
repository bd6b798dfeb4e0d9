#include "verify/verification_driver.h"

namespace qv {

// Placeholder until the verification pipeline lands.
result build_verification_data(feature_context*, const std::uint8_t*, std::int32_t,
                               std::uint8_t**, std::int32_t*) {
    return QV_ERR_UNSUPPORTED;
}

}  // namespace qv
