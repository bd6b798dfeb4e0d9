// The eight oriented 7 x 7 ridge filters and their thresholds, indexed by
// block direction code.  The positive centre band of each kernel runs along
// the ridges, perpendicular to the direction of its code.
#pragma once
#include <cstdint>

namespace qv {

constexpr std::int32_t RIDGE_KERNEL_SIZE = 7;
constexpr std::int32_t RIDGE_KERNEL_HALF = 3;

// RIDGE_KERNELS[code][row][column]; the response at (x, y) is the sum of
// kernel[r][s] x pixel(x + s - 3, y + r - 3).
extern const std::int16_t RIDGE_KERNELS[8][RIDGE_KERNEL_SIZE][RIDGE_KERNEL_SIZE];

// A pixel is ridge when its response exceeds the threshold of its code.
extern const std::int32_t RIDGE_THRESHOLDS[8];

}  // namespace qv
