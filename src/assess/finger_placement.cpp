#include "assess/finger_placement.h"

namespace qv {

// Placeholders until the placement check lands.
void check_finger_placement(feature_context*) {}
std::uint8_t local_contrast(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t,
                            std::uint32_t) {
    return 0;
}
result finger_present(feature_context*, std::int32_t*) { return QV_ERR_UNSUPPORTED; }
result get_placement_code(feature_context*, std::int32_t*) { return QV_ERR_UNSUPPORTED; }
result query_finger_present(feature_context*, std::int32_t*) { return QV_ERR_UNSUPPORTED; }

}  // namespace qv
