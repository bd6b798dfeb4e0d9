#include "validate/orientation_comparison.h"

namespace qv {

// Placeholder until the orientation comparison lands.
result compare_orientation_template(const std::uint8_t*, std::uint32_t, const std::uint8_t*,
                                    std::uint32_t, std::int32_t* score) {
    *score = 0;
    return QV_ERR_UNSUPPORTED;
}

}  // namespace qv
