#include "verify/orientation_branch.h"

namespace qv {

// Placeholder until the orientation branch lands.
result build_orientation_data(feature_context*, const parsed_header*, std::uint8_t**,
                              std::int32_t*) {
    return QV_ERR_UNSUPPORTED;
}

}  // namespace qv
