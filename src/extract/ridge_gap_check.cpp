#include "extract/minutia_detection.h"
#include "extract/minutia_filters.h"
#include "extract/truncation.h"

namespace qv {
namespace {

// Distance of the probe line ahead of the minutia.
constexpr std::int32_t PROBE_AHEAD = 8;

bool strictly_inside(std::int32_t v, std::int32_t limit) { return v > 0 && v < limit; }

bool is_outline(const binary_image& image, std::int32_t x, std::int32_t y) {
    return image.rows[y][x] == MARK_OUTLINE;
}

// Scans (x + k dx, y + k dy) for k = first..last until an outline pixel;
// false at the image limit.
bool scan_line(const binary_image& image, std::int32_t x, std::int32_t y, std::int32_t dx,
               std::int32_t dy, std::int32_t first, std::int32_t last) {
    for (std::int32_t k = first; k <= last; ++k) {
        const std::int32_t cx = x + k * dx, cy = y + k * dy;
        if (!strictly_inside(cx, image.width) || !strictly_inside(cy, image.height)) return false;
        if (is_outline(image, cx, cy)) return true;
    }
    return false;
}

// A diagonal probe position counts when it or its right neighbour is an
// outline pixel.
bool diagonal_hit(const binary_image& image, std::int32_t cx, std::int32_t cy, bool* at_limit) {
    if (cx <= 0 || cx + 1 >= image.width || !strictly_inside(cy, image.height)) {
        *at_limit = true;
        return false;
    }
    return is_outline(image, cx, cy) || is_outline(image, cx + 1, cy);
}

bool ridges_on_both_sides(const binary_image& image, const raw_minutia& m, std::int32_t reach) {
    const std::int32_t x = m.x, y = m.y;
    switch (m.octant) {
        case 0:
        case 4: {
            const std::int32_t r = m.octant == 0 ? y - PROBE_AHEAD : y + PROBE_AHEAD;
            if (!strictly_inside(x, image.width) || !strictly_inside(r, image.height)) return false;
            return scan_line(image, x, r, -1, 0, 0, reach) && scan_line(image, x, r, 1, 0, 1, reach);
        }
        case 2:
        case 6: {
            const std::int32_t c = m.octant == 2 ? x + PROBE_AHEAD : x - PROBE_AHEAD;
            if (!strictly_inside(c, image.width) || !strictly_inside(y, image.height)) return false;
            return scan_line(image, c, y, 0, -1, 0, reach) && scan_line(image, c, y, 0, 1, 1, reach);
        }
        case 1:
        case 3:
        case 5:
        case 7: {
            const std::int32_t px = m.octant == 1 || m.octant == 3 ? x + PROBE_AHEAD : x - PROBE_AHEAD;
            const std::int32_t py = m.octant == 1 || m.octant == 7 ? y - PROBE_AHEAD : y + PROBE_AHEAD;
            const bool rising = m.octant == 1 || m.octant == 5;  // first half runs up-left
            // First half: along the probe line away from the right, unbounded
            // but for the image limit.
            bool at_limit = false, hit = false;
            for (std::int32_t k = 1; !hit && !at_limit; ++k)
                hit = diagonal_hit(image, px - k, rising ? py - k : py + k, &at_limit);
            if (!hit) return false;
            at_limit = false;
            for (std::int32_t k = 2; k <= reach + 1 && !at_limit; ++k)
                if (diagonal_hit(image, px + k, rising ? py + k : py + 2 - k, &at_limit)) return true;
            return false;
        }
        default:
            return false;
    }
}

}  // namespace

std::int32_t check_ridge_gaps(const binary_image& image, raw_minutia* raw, std::int32_t n,
                              double reach_factor) {
    const std::int32_t reach = truncate_to_int(reach_factor * 8.0 + 0.5);
    std::int32_t removed = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        if (raw[i].kind == 0) continue;
        if (!ridges_on_both_sides(image, raw[i], reach)) {
            raw[i].kind = 0;
            ++removed;
        }
    }
    return removed;
}

}  // namespace qv
