#include "validate/orientation_agreement.h"

namespace qv {

namespace {

// Angle codes count 256ths of a half turn, so their difference wraps.
inline std::int32_t angle_difference(std::uint8_t a, std::uint8_t b) {
    return static_cast<std::int8_t>(static_cast<std::uint8_t>(a - b));
}

// Angles within this many codes agree.
constexpr std::int32_t ANGLE_REACH = 8;
// Added to agreeing minus disagreeing blocks before halving.
constexpr std::int64_t ANGLE_AGREEMENT_OFFSET = 150;
// Strengths are compared only where the angles are within this many codes.
constexpr std::int32_t STRENGTH_ANGLE_REACH = 19;
// Strengths closer than the first count for, farther than the second against.
constexpr std::int32_t STRENGTH_CLOSE = 12;
constexpr std::int32_t STRENGTH_FAR = 16;
// Added to close minus far blocks.
constexpr std::int64_t STRENGTH_AGREEMENT_OFFSET = 75;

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
        if (d >= -ANGLE_REACH && d <= ANGLE_REACH)
            ++agreeing;
        else
            ++disagreeing;
    }
    return limit_to_byte((agreeing - disagreeing + ANGLE_AGREEMENT_OFFSET) / 2);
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
        if (d < -STRENGTH_ANGLE_REACH || d > STRENGTH_ANGLE_REACH) continue;
        const std::int32_t e = es > vs ? es - vs : vs - es;
        if (e < STRENGTH_CLOSE)
            ++close;
        else if (e > STRENGTH_FAR)
            ++far;
    }
    return limit_to_byte(close - far + STRENGTH_AGREEMENT_OFFSET);
}

}  // namespace qv
