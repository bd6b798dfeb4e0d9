#include "verify/reference_tile_search.h"

namespace qv {

const std::int8_t rotation_steps[ROTATION_STEP_COUNT] = {0, 3, -3, 6, -6, 10, -10, 15, -15};

// Placeholders until the tile search lands.
std::int32_t sine_q16(std::uint8_t) { return 0; }
std::int32_t cosine_q16(std::uint8_t) { return 0; }
result crop_central_square(std::uint32_t, std::uint32_t, const std::uint8_t*, std::uint8_t*) {
    return QV_ERR_UNSUPPORTED;
}
void rotate_nearest(const std::uint8_t*, std::uint8_t*, std::uint32_t, std::uint32_t, std::uint8_t) {}
void pack_half_resolution(const std::uint8_t*, std::uint8_t*) {}
void search_tile(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                 std::uint32_t, const std::uint8_t*, std::uint32_t*, std::uint32_t*, std::uint32_t*,
                 std::uint32_t) {}
result find_reference_tile(const feature_context*, const parsed_header*, tile_search_result*) {
    return QV_ERR_UNSUPPORTED;
}

}  // namespace qv
