// Filters of false minutiae, run on the raw minutiae of one extraction in
// this order: sort, broken ridges, false bifurcations, edge fragments,
// clearing of the removal marks, then the ridge gap check.  Removal never
// shrinks the array: a removed minutia keeps its slot with kind -1
// (endings and pairs) or -2 (bifurcations) until the clearing, so indices
// stay valid and every step skips removed records by their kind.
#pragma once
#include <cstdint>
#include <cstdlib>

#include "extract/binary_image.h"
#include "extract/raw_minutia.h"

namespace qv {

// Marks written on the work image by the edge fragment step.
constexpr std::uint8_t MARK_ENDING = 34;
constexpr std::uint8_t MARK_BIFURCATION = 35;
constexpr std::uint8_t MARK_FRAGMENT = 30;
// Row reach of the neighbour searches.
constexpr std::int32_t ROW_REACH = 16;

// Selection sort into ascending y, ties by ascending x (not stable).
void sort_minutiae(raw_minutia* raw, std::int32_t n);

// Index range lo..hi (inclusive, possibly empty or holding i) around i in
// the sorted array that covers every minutia within `reach` rows of i.
void row_window(const raw_minutia* raw, std::int32_t n, std::int32_t i, std::int32_t reach,
                std::int32_t* lo, std::int32_t* hi);

// Visits every pixel position of the straight walk from (x0, y0) to
// (x1, y1) after the start, the end included, until visit returns false.
// The walk stays within the rectangle spanned by its two end points.
template <typename Visit>
void straight_walk(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, Visit visit) {
    const std::int32_t dx = x1 - x0, dy = y1 - y0;
    const std::int32_t sx = dx > 0 ? 1 : -1, sy = dy > 0 ? 1 : -1;
    const std::int32_t ax = std::abs(dx), ay = std::abs(dy);
    std::int32_t ex = ax, ey = ay, x = x0, y = y0;
    while (x != x1 || y != y1) {
        if (ey <= ex) {
            x += sx;
            ey += ay;
            if (ey >= ex) {
                y += sy;
                ex += ax;
            }
        } else {
            y += sy;
            ex += ax;
        }
        if (!visit(x, y)) return;
    }
}

// Removes pairs of endings that face each other across a short gap.
void remove_broken_ridges(const binary_image& image, raw_minutia* raw, std::int32_t n);

// Removes bifurcations at the root of a short spur and close pairs of
// bifurcations joined by ridge only.
void remove_false_bifurcations(const binary_image& image, raw_minutia* raw, std::int32_t n);
// True when every walk from (x, y) along direction d stays within the
// length budget, in two rounds.
bool short_branch(const binary_image& image, std::int32_t x, std::int32_t y, std::int32_t d);
// Changes between background and ridge along the straight walk.
std::int32_t count_crossings(const binary_image& image, std::int32_t x0, std::int32_t y0,
                             std::int32_t x1, std::int32_t y1);
// Whether minutia j lies on the side that octant oi points to, for octants
// at least two steps apart.
bool lies_toward(std::int32_t oi, std::int32_t oj, std::int32_t xi, std::int32_t yi, std::int32_t xj,
                 std::int32_t yj);

// Marks every surviving minutia on the image, then removes pairs of
// endings that close a short ridge fragment cut by the left or right border.
// codes: scratch for the traced points (the contour buffer).
void remove_edge_fragments(const binary_image& image, raw_minutia* raw, std::int32_t n,
                           std::uint32_t* codes);
// Follows the outline from ending i within five rows; true with the partner
// index when it closes through another marked minutia facing the other way.
bool trace_fragment(const binary_image& image, raw_minutia* raw, std::int32_t n, std::int32_t i,
                    std::uint32_t* codes, std::int32_t* partner);
// The record at exactly (x, y), searched from i towards its sort position:
// its index, or -1; *octant is its octant, or -1 when there is none.
std::int32_t find_minutia_at(const raw_minutia* raw, std::int32_t n, std::int32_t i, std::int32_t x,
                             std::int32_t y, std::int32_t* octant);

// Keeps a minutia only where a probe across its octant direction, 8 pixels
// ahead, meets outline pixels on both sides; others get kind 0.  Returns
// the number removed.
std::int32_t check_ridge_gaps(const binary_image& image, raw_minutia* raw, std::int32_t n,
                              double reach_factor);

}  // namespace qv
