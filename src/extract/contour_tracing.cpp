#include "extract/minutia_detection.h"

namespace qv {

void trace_step(const binary_image& image, std::int32_t& x, std::int32_t& y, std::int32_t& dir) {
    // The neighbours in chain order, listed twice so that the clockwise
    // search can run past direction 7 without wrapping.
    std::uint8_t around[16];
    if (x >= 1 && y >= 1 && x + 1 < image.width && y + 1 < image.height) {
        const std::uint8_t* above = image.rows[y - 1] + x;
        const std::uint8_t* row = image.rows[y] + x;
        const std::uint8_t* below = image.rows[y + 1] + x;
        around[0] = above[0];
        around[1] = above[1];
        around[2] = row[1];
        around[3] = below[1];
        around[4] = below[0];
        around[5] = below[-1];
        around[6] = row[-1];
        around[7] = above[-1];
    } else {
        for (std::int32_t k = 0; k < 8; ++k) around[k] = image.at(x + CHAIN_DX[k], y + CHAIN_DY[k]);
    }
    for (std::int32_t k = 0; k < 8; ++k) around[k + 8] = around[k];

    // Start three steps counter-clockwise of the last move and turn
    // clockwise: the first background-to-ridge change is the next boundary
    // pixel, which keeps the ridge on the right of the direction of travel.
    std::int32_t start = (dir + 5) & 7;
    if (start == 0) start = 8;
    for (std::int32_t k = start; k < start + 8; ++k) {
        if (around[k] != 0 && around[k - 1] == 0) {
            dir = k & 7;
            x += CHAIN_DX[dir];
            y += CHAIN_DY[dir];
            return;
        }
    }
}

std::int32_t turn_difference(std::int32_t a, std::int32_t b) {
    const std::int32_t d = a - b;
    if (d > 4) return d - 8;
    if (d <= -4) return d + 8;
    return d;
}

}  // namespace qv
