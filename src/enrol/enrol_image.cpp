#include "enrol/enrol_image.h"

namespace qv {

// Placeholder until the enrolment pipeline lands.
result enrol_image(feature_context*, std::int32_t, std::int32_t, std::int32_t*, std::uint8_t**,
                   std::int32_t*, std::uint8_t**, std::int32_t*) {
    return QV_ERR_UNSUPPORTED;
}

}  // namespace qv
