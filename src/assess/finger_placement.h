// Whether and how well a finger covers the central 180 x 180 pixels.
#pragma once
#include <cstdint>

#include "common/feature_context.h"

namespace qv {

// Placement codes: 15 well placed; 14/13/11/7 top/bottom/left/right half
// weakest; -1 no finger; 0 not yet computed.
constexpr std::int32_t PLACEMENT_WELL_PLACED = 15;
constexpr std::int32_t PLACEMENT_TOP_WEAKEST = 14;
constexpr std::int32_t PLACEMENT_BOTTOM_WEAKEST = 13;
constexpr std::int32_t PLACEMENT_LEFT_WEAKEST = 11;
constexpr std::int32_t PLACEMENT_RIGHT_WEAKEST = 7;
constexpr std::int32_t PLACEMENT_NO_FINGER = -1;

void check_finger_placement(feature_context* context);
std::uint8_t local_contrast(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                            std::uint32_t x, std::uint32_t y);
result finger_present(feature_context* context, std::int32_t* present);
result get_placement_code(feature_context* context, std::int32_t* code);
// finger_present under the floating-point guard; QV_ERR_BAD_ARGUMENT for
// null arguments.
result query_finger_present(feature_context* context, std::int32_t* present);

}  // namespace qv
