/*
 * Removes endings that belong to short ridge pieces near the left or right side of the image.
 * Endings and bifurcations are first drawn into the image as marks, so that an outline trace from
 * a candidate ending notices the minutiae it meets. A trace that meets a partner with the facing
 * octant within its limits succeeds, and both minutiae get kind -1. The array must already be
 * sorted by row and then column, because the lookup and the neighbour tests rely on that order.
 */
#include "extract/minutia_detection.h"
#include "extract/minutia_filters.h"

namespace qv {
namespace {

// A fragment's outline may wander this many rows from its start.
constexpr std::int32_t FRAGMENT_ROW_BAND = 5;
constexpr std::int32_t FRAGMENT_MAX_POINTS = 150;

// Where a fragment starting at an ending with this octant must end.
std::int32_t facing_octant(std::int32_t octant) { return octant == 6 ? 2 : 6; }

}  // namespace

// Searches only one side of entry i: the order by y, then x tells whether (x, y) lies before or
// after it. Entry i itself is not tested, and a miss leaves *octant at -1.
std::int32_t find_minutia_at(const raw_minutia* raw, std::int32_t n, std::int32_t i, std::int32_t x,
                             std::int32_t y, std::int32_t* octant) {
    *octant = -1;
    const bool before = y < raw[i].y || (y == raw[i].y && x < raw[i].x);
    const std::int32_t step = before ? -1 : 1;
    for (std::int32_t k = i + step; k >= 0 && k < n; k += step) {
        if (raw[k].x == x && raw[k].y == y) {
            *octant = raw[k].octant;
            return k;
        }
    }
    return -1;
}

bool trace_fragment(const binary_image& image, raw_minutia* raw, std::int32_t n, std::int32_t i,
                    std::uint32_t* codes, std::int32_t* partner) {
    const std::int32_t x0 = raw[i].x, y0 = raw[i].y;
    std::int32_t dir;
    if (image.at(x0 - 1, y0) == 0)
        dir = 2;
    else if (image.at(x0 + 1, y0) == 0)
        dir = 6;
    else if (image.at(x0, y0 - 1) == 0)
        dir = 4;
    else
        dir = 0;  // below is background, or the tip touches background only diagonally

    const contour_store store(codes);
    std::int32_t points = 0;
    store.put(points++, x0, y0, dir, false);
    bool found = false;
    std::int32_t x = x0, y = y0;
    for (;;) {
        const std::int32_t from_x = x, from_y = y;
        trace_step(image, x, y, dir);
        if (y - y0 > FRAGMENT_ROW_BAND || y0 - y > FRAGMENT_ROW_BAND) return false;
        if (points < CONTOUR_CAPACITY) store.put(points, x, y, dir, x != from_x || y != from_y);
        ++points;
        const std::uint8_t pixel = image.at(x, y);
        if (!found && (pixel == MARK_ENDING || pixel == MARK_BIFURCATION)) {
            std::int32_t octant;
            const std::int32_t k = find_minutia_at(raw, n, i, x, y, &octant);
            // A miss gives octant -1, which is neither 2 nor 6, so k is a valid index once this
            // test passes.
            if (octant != facing_octant(raw[i].octant)) return false;
            found = true;
            *partner = k;
            // At a bifurcation the outline is painted only up to the junction; after an ending the
            // trace goes on round to the start.
            if (pixel == MARK_BIFURCATION) break;
        } else if (points > FRAGMENT_MAX_POINTS) {
            return false;
        }
        if (x == x0 && y == y0) {
            if (!found) return false;
            break;
        }
    }
    const std::int32_t recorded = points < CONTOUR_CAPACITY ? points : CONTOUR_CAPACITY;
    std::int32_t px = x0, py = y0;
    // Painting waits until the trace has succeeded, so a rejected outline leaves the image
    // unchanged.
    for (std::int32_t k = 0; k < recorded; ++k) {
        if (k > 0) store.advance(k, px, py);
        image.set(px, py, MARK_FRAGMENT);
    }
    return true;
}

void remove_edge_fragments(const binary_image& image, raw_minutia* raw, std::int32_t n,
                           std::uint32_t* codes) {
    for (std::int32_t i = 0; i < n; ++i) {
        // Endings already marked -1 are drawn too, so a trace can still meet them as partners.
        if (raw[i].kind == 1 || raw[i].kind == -1)
            image.set(raw[i].x, raw[i].y, MARK_ENDING);
        else if (raw[i].kind == 2)
            image.set(raw[i].x, raw[i].y, MARK_BIFURCATION);
    }
    const std::int64_t width = image.width;
    // For a width of 300 the bounds are 50 and 250, so endings at x from 50 to 250 are kept.
    const std::int64_t left_bound = width / 6, right_bound = 5 * width / 6;
    for (std::int32_t i = 0; i < n; ++i) {
        const raw_minutia& m = raw[i];
        if (m.kind != 1) continue;
        if (m.octant == 6 && m.x < left_bound) {
            // Another minutia further left on the same row: not at the edge.
            if (i > 0 && raw[i - 1].y == m.y && raw[i - 1].x < m.x) continue;
        } else if (m.octant == 2 && m.x > right_bound) {
            if (i < n - 1 && raw[i + 1].y == m.y && raw[i + 1].x > m.x) continue;
        } else {
            continue;
        }
        std::int32_t partner = -1;
        if (trace_fragment(image, raw, n, i, codes, &partner)) {
            raw[i].kind = -1;
            if (partner >= 0) raw[partner].kind = -1;
        }
    }
}

}  // namespace qv
