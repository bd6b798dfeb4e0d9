// The extraction pipeline's working minutia record and its capacities.
#pragma once
#include <cstdint>

namespace qv {

struct raw_minutia {
    std::int32_t x;
    std::int32_t y;
    std::int32_t octant;  // chain direction opposite to the angle, 0..7
    std::int32_t kind;    // 1 ending, 2 bifurcation, 0 removed; -1/-2 while filtering
    float angle;          // radians in (-pi, pi]
};

constexpr std::int32_t RAW_MINUTIA_CAPACITY = 256;
constexpr std::int32_t CONTOUR_CAPACITY = 18000;

}  // namespace qv
