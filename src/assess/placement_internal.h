// Steps of the finger placement check, reachable from the tests.
#pragma once
#include <cstdint>

namespace qv {

// Coverage of the four halves of the central 180 x 180 square, 0..255 each.
struct placement_figures {
    std::uint32_t top;
    std::uint32_t bottom;
    std::uint32_t left;
    std::uint32_t right;
};

// Whether the 3 x 3 block whose top-left pixel is (x, y) is covered: dark
// enough on average, or with enough contrast around its darkest pixel.
bool block_covered(const std::uint8_t* gray, std::uint32_t width, std::uint32_t height,
                   std::uint32_t x, std::uint32_t y);

// Counts the covered 3 x 3 blocks of the central 180 x 180 square.  The
// image must be at least 180 x 180.
placement_figures coverage_figures(const std::uint8_t* gray, std::uint32_t width,
                                   std::uint32_t height);

// The placement code (15, 14, 13, 11, 7 or -1) that the four figures give.
std::int32_t placement_from_figures(const placement_figures& figures);

}  // namespace qv
