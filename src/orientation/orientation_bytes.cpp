#include <cmath>

#include "orientation/block_orientations.h"

namespace qv {

namespace {

constexpr double ANGLE_SCALE = 81.48733086305042;  // 256 / pi

// Low eight bits of trunc(v + 0.5).  Out-of-range codes wrap on purpose:
// an angle next to pi gives 256, the same direction as 0.
inline std::uint8_t low_byte_rounded(double v) {
    return static_cast<std::uint8_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(v + 0.5)));
}

}  // namespace

void orientation_bytes(std::uint32_t rows, std::uint32_t cols, const float* angles,
                       const float* strengths, std::uint8_t* angle_bytes,
                       std::uint8_t* strength_bytes) {
    const double strength_scale = 255.0 / std::log(6.0);
    const std::uint64_t count = std::uint64_t{rows} * cols;
    for (std::uint64_t k = 0; k < count; ++k) {
        if (!(strengths[k] > 0.0f)) {
            angle_bytes[k] = 0;
            strength_bytes[k] = 0;
            continue;
        }
        angle_bytes[k] = low_byte_rounded(static_cast<double>(angles[k]) * ANGLE_SCALE);
        strength_bytes[k] =
            low_byte_rounded(std::log(static_cast<double>(strengths[k])) * strength_scale);
    }
}

}  // namespace qv
