// Conversion of a double to a 32-bit integer by truncation toward zero,
// saturating instead of overflowing for values outside the int32 range.
#pragma once
#include <cstdint>

namespace qv {

inline std::int32_t truncate_to_int(double v) {
    if (!(v > -2147483648.0)) return INT32_MIN;  // also NaN
    if (v >= 2147483648.0) return INT32_MAX;
    return static_cast<std::int32_t>(v);
}

}  // namespace qv
