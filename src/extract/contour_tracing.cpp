#include "extract/minutia_detection.h"

namespace qv {

std::uint32_t border_neighbour_mask(const binary_image& image, std::int32_t x, std::int32_t y) {
    std::uint32_t mask = 0;
    for (std::int32_t k = 0; k < 8; ++k)
        if (image.at(x + CHAIN_DX[k], y + CHAIN_DY[k]) != 0) mask |= 1u << k;
    return mask;
}

traced_outline trace_contour(const binary_image& image, std::int32_t x0, std::int32_t y0,
                             const contour_store& store) {
    store.put(0, x0, y0, 2, false);
    std::int32_t x = x0, y = y0, dir = 2, i = 1;
    bool truncated = false;
    // The walk is deterministic over (pixel, direction) states, so more
    // steps than states would mean a cycle that never meets the start.
    std::uint64_t steps_left =
        8u * static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height) + 8u;
    do {
        // The mark keeps the pixel non-background, so the masks of later
        // steps are unchanged by it.
        image.rows[y][x] = MARK_OUTLINE;
        const std::int32_t next = NEXT_DIRECTION.next[neighbour_mask(image, x, y)][dir];
        const bool moved = next != 8;
        if (moved) {
            dir = next;
            x += CHAIN_DX[dir];
            y += CHAIN_DY[dir];
        }
        store.put(i, x, y, dir, moved);
        if (++i == CONTOUR_CAPACITY) {
            i = CONTOUR_CAPACITY - 1;  // keep overwriting the last slot
            truncated = true;
        }
        if (--steps_left == 0) {
            truncated = true;
            break;
        }
    } while (x != x0 || y != y0);
    // The start takes the direction of the move that closed the outline.
    store.steps[0] = static_cast<std::uint8_t>((store.steps[0] & ~7u) | (store.steps[i - 1] & 7u));
    return traced_outline{i, x, y, truncated};
}

std::int32_t turn_difference(std::int32_t a, std::int32_t b) {
    const std::int32_t d = a - b;
    if (d > 4) return d - 8;
    if (d <= -4) return d + 8;
    return d;
}

}  // namespace qv
