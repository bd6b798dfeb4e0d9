// Security levels of the tile template: the caller's false-match rate
// chooses the level, which fixes the rate stored in the template and the
// card's decision parameters.
#pragma once
#include <cstdint>

namespace qv {

// The card's decision parameters of one security level, as the template's
// parameter element carries them.
struct level_parameters {
    std::uint8_t tile_weight;
    std::uint8_t pair_weight;
    std::uint8_t match_threshold;
};

struct security_level {
    const char* name;           // the rate, as people write it ("1e-4")
    std::int32_t lower_bound;   // smallest far_value that selects the level
    std::uint32_t code;         // internal level code; its low byte goes with the template
    std::int32_t stored_far_value;
    level_parameters parameters;
};

// Ordered from the most permissive level down; each bound is 2147483647
// divided by the rate's denominator, rounded down.
constexpr security_level SECURITY_LEVELS[] = {
    {"1e-2", 21474836, 0x10030, 4294967, {1, 1, 30}},  // 1 in 100, stored as 1 in 500
    {"1e-3", 2147483, 0x10031, 2147483, {1, 1, 37}},   // 1 in 1000
    {"1e-4", 214748, 0x10032, 214748, {1, 1, 47}},     // 1 in 10 000
    {"1e-5", 21474, 0x10033, 21474, {1, 1, 55}},       // 1 in 100 000
    {"3e-6", 7158, 0x10034, 7158, {1, 1, 57}},         // 1 in 300 000
    {"1e-6", 2147, 0x10035, 2147, {1, 1, 60}},         // 1 in 1 000 000
};
constexpr std::uint32_t SECURITY_LEVEL_COUNT = sizeof SECURITY_LEVELS / sizeof SECURITY_LEVELS[0];

// The first level whose bound far_value reaches, or null below the last
// bound (the caller reports QV_ERR_UNSUPPORTED).
inline const security_level* select_security_level(std::int32_t far_value) {
    for (const security_level& level : SECURITY_LEVELS)
        if (far_value >= level.lower_bound) return &level;
    return nullptr;
}

// The level whose stored rate and threshold a template carries, or null.
inline const security_level* level_of_template(std::int32_t stored_far_value,
                                               std::uint32_t match_threshold) {
    for (const security_level& level : SECURITY_LEVELS)
        if (level.stored_far_value == stored_far_value &&
            level.parameters.match_threshold == match_threshold)
            return &level;
    return nullptr;
}

}  // namespace qv
