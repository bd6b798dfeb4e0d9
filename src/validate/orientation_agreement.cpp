#include "validate/orientation_agreement.h"

namespace qv {

namespace {

// Angle codes count 256ths of a half turn, so their difference wraps.
inline std::int32_t angle_difference(std::uint8_t a, std::uint8_t b) {
    return static_cast<std::int8_t>(static_cast<std::uint8_t>(a - b));
}

inline std::uint32_t limit_to_byte(std::int64_t v) {
    return v < 0 ? 0u : v > 255 ? 255u : static_cast<std::uint32_t>(v);
}

}  // namespace

std::uint32_t angle_agreement(std::uint32_t n, byte_span enrolled_angles,
                              byte_span enrolled_strengths, byte_span verification_angles,
                              byte_span verification_strengths) {
    std::int64_t agreeing = 0;
    std::int64_t disagreeing = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (enrolled_strengths.at(i) == 0 || verification_strengths.at(i) == 0) continue;
        const std::int32_t d = angle_difference(enrolled_angles.at(i), verification_angles.at(i));
        if (d >= -8 && d <= 8)
            ++agreeing;
        else
            ++disagreeing;
    }
    return limit_to_byte((agreeing - disagreeing + 150) / 2);
}

std::uint32_t strength_agreement(std::uint32_t n, byte_span enrolled_angles,
                                 byte_span enrolled_strengths, byte_span verification_angles,
                                 byte_span verification_strengths) {
    std::int64_t close = 0;
    std::int64_t far = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::int32_t es = enrolled_strengths.at(i);
        const std::int32_t vs = verification_strengths.at(i);
        if (es == 0 || vs == 0) continue;
        const std::int32_t d = angle_difference(enrolled_angles.at(i), verification_angles.at(i));
        if (d < -19 || d > 19) continue;
        const std::int32_t e = es > vs ? es - vs : vs - es;
        if (e < 12)
            ++close;
        else if (e > 16)
            ++far;
    }
    return limit_to_byte(close - far + 75);
}

}  // namespace qv
