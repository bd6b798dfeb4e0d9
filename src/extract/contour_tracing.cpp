#include "extract/minutia_detection.h"

namespace qv {

namespace {

// The next chain direction for every 8-neighbour mask (bit k set: the
// neighbour in chain direction k is not background) and last move, or 8
// when no neighbour follows.  The search starts three steps
// counter-clockwise of the last move and turns clockwise: the first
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
constexpr next_direction_table NEXT_DIRECTION{};

}  // namespace

void trace_step(const binary_image& image, std::int32_t& x, std::int32_t& y, std::int32_t& dir) {
    std::uint32_t mask = 0;
    if (x >= 1 && y >= 1 && x + 1 < image.width && y + 1 < image.height) {
        const std::uint8_t* above = image.rows[y - 1] + x;
        const std::uint8_t* row = image.rows[y] + x;
        const std::uint8_t* below = image.rows[y + 1] + x;
        mask = (above[0] != 0 ? 1u : 0u) | (above[1] != 0 ? 2u : 0u) | (row[1] != 0 ? 4u : 0u) |
               (below[1] != 0 ? 8u : 0u) | (below[0] != 0 ? 16u : 0u) | (below[-1] != 0 ? 32u : 0u) |
               (row[-1] != 0 ? 64u : 0u) | (above[-1] != 0 ? 128u : 0u);
    } else {
        for (std::int32_t k = 0; k < 8; ++k)
            if (image.at(x + CHAIN_DX[k], y + CHAIN_DY[k]) != 0) mask |= 1u << k;
    }
    const std::int32_t next = NEXT_DIRECTION.next[mask][dir & 7];
    if (next == 8) return;
    dir = next;
    x += CHAIN_DX[dir];
    y += CHAIN_DY[dir];
}

std::int32_t turn_difference(std::int32_t a, std::int32_t b) {
    const std::int32_t d = a - b;
    if (d > 4) return d - 8;
    if (d <= -4) return d + 8;
    return d;
}

}  // namespace qv
