// Block-by-block agreement of two orientation grids, each score 0..255.
#pragma once
#include <cstdint>

namespace qv {

// A byte array read with bounds: positions past its end read as 0.
struct byte_span {
    const std::uint8_t* bytes;
    std::uint32_t length;
    std::uint8_t at(std::uint32_t i) const { return i < length ? bytes[i] : 0; }
};

// Over blocks with both strengths non-zero: angles within 8 codes (a
// 32nd of a half turn, with wrap-around) agree, others disagree.
// (agreeing - disagreeing + 150) / 2, limited to 0..255.
std::uint32_t angle_agreement(std::uint32_t n, byte_span enrolled_angles,
                              byte_span enrolled_strengths, byte_span verification_angles,
                              byte_span verification_strengths);

// Over blocks with both strengths non-zero and angles within 19 codes:
// strengths closer than 12 count for, farther than 16 against.
// close - far + 75, limited to 0..255.
std::uint32_t strength_agreement(std::uint32_t n, byte_span enrolled_angles,
                                 byte_span enrolled_strengths, byte_span verification_angles,
                                 byte_span verification_strengths);

}  // namespace qv
