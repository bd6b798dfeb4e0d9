// The boundary walk shared by the tracer and the fragment check: the next
// chain direction for every 8-neighbour mask and last move.
#pragma once
#include <cstdint>

#include "extract/binary_image.h"

namespace qv {

// next[mask][dir]: the next chain direction (bit k of mask set: the
// neighbour in chain direction k is not background) after a move in
// direction dir, or 8 when no neighbour follows.  The search starts three
// steps counter-clockwise of the last move and turns clockwise: the first
// background-to-ridge change is the next boundary pixel, which keeps the
// ridge on the right of the direction of travel.
struct next_direction_table {
    std::uint8_t next[256][8];
    constexpr next_direction_table() : next() {
        for (std::int32_t mask = 0; mask < 256; ++mask) {
            for (std::int32_t dir = 0; dir < 8; ++dir) {
                std::int32_t start = (dir + 5) & 7;
                if (start == 0) start = 8;
                std::int32_t found = 8;
                for (std::int32_t k = start; k < start + 8 && found == 8; ++k)
                    if ((mask >> (k & 7) & 1) != 0 && (mask >> ((k - 1) & 7) & 1) == 0) found = k & 7;
                next[mask][dir] = static_cast<std::uint8_t>(found);
            }
        }
    }
};
inline constexpr next_direction_table NEXT_DIRECTION{};

// The 8-neighbour mask of a pixel on the image's outer rows or columns,
// where neighbours outside the image count as background.
std::uint32_t border_neighbour_mask(const binary_image& image, std::int32_t x, std::int32_t y);

// The 8-neighbour mask of (x, y): inline for the inner pixels, which are
// nearly every step of a walk.
inline std::uint32_t neighbour_mask(const binary_image& image, std::int32_t x, std::int32_t y) {
    if (x < 1 || y < 1 || x + 1 >= image.width || y + 1 >= image.height) return border_neighbour_mask(image, x, y);
    const std::uint8_t* above = image.rows[y - 1] + x;
    const std::uint8_t* row = image.rows[y] + x;
    const std::uint8_t* below = image.rows[y + 1] + x;
    return (above[0] != 0 ? 1u : 0u) | (above[1] != 0 ? 2u : 0u) | (row[1] != 0 ? 4u : 0u) |
           (below[1] != 0 ? 8u : 0u) | (below[0] != 0 ? 16u : 0u) | (below[-1] != 0 ? 32u : 0u) |
           (row[-1] != 0 ? 64u : 0u) | (above[-1] != 0 ? 128u : 0u);
}

// One clockwise boundary step from (x, y) after a move in direction dir;
// leaves all three unchanged when no step is possible.
inline void trace_step(const binary_image& image, std::int32_t& x, std::int32_t& y, std::int32_t& dir) {
    const std::int32_t next = NEXT_DIRECTION.next[neighbour_mask(image, x, y)][dir & 7];
    if (next == 8) return;
    dir = next;
    x += CHAIN_DX[dir];
    y += CHAIN_DY[dir];
}

}  // namespace qv
