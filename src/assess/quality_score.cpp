#include "assess/quality.h"

namespace qv {

// Placeholder until the quality score lands.
result assess_quality(feature_context*, std::int32_t*, std::int32_t*, std::int32_t*) {
    return QV_ERR_UNSUPPORTED;
}

}  // namespace qv
