// Security levels of the tile template: the caller's false-match rate
// chooses the level, which fixes the rate stored in the template and the
// card's decision parameters.
#pragma once
#include <cstdint>

#include "common/result_codes.h"
#include "enrol/moc_template.h"

namespace qv {

struct security_level {
    std::int32_t lower_bound;   // smallest far_value that selects the level
    std::uint32_t code;         // internal level code; its low byte goes with the template
    std::int32_t stored_far_value;
    level_parameters parameters;
};

// Ordered from the most permissive level down; each bound is 2147483647
// divided by the rate's denominator, rounded down.
constexpr security_level SECURITY_LEVELS[] = {
    {21474836, 0x10030, 4294967, {1, 1, 30}},  // 1 in 100, stored as 1 in 500
    {2147483, 0x10031, 2147483, {1, 1, 37}},   // 1 in 1000
    {214748, 0x10032, 214748, {1, 1, 47}},     // 1 in 10 000
    {21474, 0x10033, 21474, {1, 1, 55}},       // 1 in 100 000
    {7158, 0x10034, 7158, {1, 1, 57}},         // 1 in 300 000
    {2147, 0x10035, 2147, {1, 1, 60}},         // 1 in 1 000 000
};
constexpr std::uint32_t SECURITY_LEVEL_COUNT = sizeof SECURITY_LEVELS / sizeof SECURITY_LEVELS[0];

// The first level whose bound far_value reaches, or null below the last
// bound (the caller reports 13).
inline const security_level* select_security_level(std::int32_t far_value) {
    for (const security_level& level : SECURITY_LEVELS)
        if (far_value >= level.lower_bound) return &level;
    return nullptr;
}

}  // namespace qv
