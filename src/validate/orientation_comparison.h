// The card's comparison for templates without ridge tiles.
#pragma once
#include <cstdint>

#include "common/result_codes.h"

namespace qv {

// The scores that the decision is made of, for callers that explain it.
struct orientation_figures {
    std::uint32_t pair_score = 0;      // P, 0..255
    std::uint32_t angle_score = 0;     // A
    std::uint32_t strength_score = 0;  // S
    std::uint32_t pair_weight = 0;
    std::uint32_t angle_weight = 0;
    std::uint32_t strength_weight = 0;
    std::uint32_t weighted_pair = 0;  // o, a, s
    std::uint32_t weighted_angle = 0;
    std::uint32_t weighted_strength = 0;
    std::uint32_t square_sum = 0;  // u
    std::uint32_t root = 0;        // integer root of u
    std::uint32_t threshold = 0;   // t
};

result compare_orientation_template(const std::uint8_t* moc_template, std::uint32_t template_length,
                                    const std::uint8_t* data, std::uint32_t data_length,
                                    std::int32_t* score, orientation_figures* figures = nullptr);

}  // namespace qv
