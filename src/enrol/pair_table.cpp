/*
 * Stands in for the pair table stage: building and compressing report QV_ERR_UNSUPPORTED without
 * touching their outputs, and both pair measures are constantly 0.
 */
#include "enrol/pair_table.h"

namespace qv {

// Placeholders until the pair table lands.
result build_pair_table(const minutia*, std::int32_t, std::uint32_t, std::uint8_t*, std::uint32_t*) {
    return QV_ERR_UNSUPPORTED;
}
std::uint32_t pair_distance(std::int32_t, std::int32_t) { return 0; }
std::int32_t quantise_pair_angle(std::uint8_t, std::int32_t, std::int32_t) { return 0; }
result compress_pair_table(std::uint32_t, std::uint8_t*, std::uint32_t*) { return QV_ERR_UNSUPPORTED; }

}  // namespace qv
