/*
 * Finds pairs of ridge endings that are the two sides of a gap in one ridge and marks both with
 * kind -1. remove_broken_ridges takes each ending, limits the search to nearby rows with
 * row_window, picks the nearest ending that points the opposite way, and then tests the distance,
 * the pixels between and the angles. The array must already be in the order sort_minutiae gives.
 * Marked entries stay in place, so indices remain valid.
 */
#include <cmath>

#include "common/bit_kernels.h"
#include "extract/minutia_filters.h"
#include "extract/truncation.h"

namespace qv {
namespace {

constexpr std::int32_t MAX_CANDIDATES = 20;
constexpr std::int32_t PAIR_REACH = 16;
constexpr std::int32_t CLOSE_PAIR = 8;

bool comes_before(const raw_minutia& a, const raw_minutia& b) {
    return a.y < b.y || (a.y == b.y && a.x < b.x);
}

// Angle between two directions in whole degrees, folded into 0..180.
std::int32_t fold_degrees(std::int32_t d) {
    // One fold is enough for inputs from -360 to 360: -350 becomes 350, then 10.
    if (d < 0) d = -d;
    return d > 180 ? 360 - d : d;
}

std::int32_t reverse_degrees(std::int32_t a) { return a > 0 ? a - 180 : a + 180; }

// Whether each ending's ridge runs away from the other ending, so that
// the two are the broken ends of one ridge.
bool gap_geometry_holds(const raw_minutia& a, const raw_minutia& b) {
    const double dx = b.x == a.x ? 1e-06 : static_cast<double>(b.x - a.x);
    const float towards = static_cast<float>(std::atan2(static_cast<double>(b.y - a.y), dx));
    const std::int32_t l = truncate_to_int(static_cast<double>(towards) * 180.0 / TRUNCATED_PI);
    const std::int32_t h = truncate_to_int(static_cast<double>(a.angle) * -180.0 / TRUNCATED_PI);
    // With b straight to the right of a, l is 0; an a.angle of 180 degrees gives h = -180 and a
    // fold of 180, so a points away from b.
    if (fold_degrees(-l - h) < 120) return false;
    const std::int32_t o =
        reverse_degrees(truncate_to_int(static_cast<double>(b.angle) * 180.0 / TRUNCATED_PI));
    return fold_degrees(o - l) >= 120;
}

}  // namespace

void sort_minutiae(raw_minutia* raw, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t best = i;
        for (std::int32_t j = i + 1; j < n; ++j)
            if (comes_before(raw[j], raw[best])) best = j;
        if (best != i) {
            const raw_minutia swap = raw[i];
            raw[i] = raw[best];
            raw[best] = swap;
        }
    }
}

// Gives an inclusive index range around i, found by walking outward while y stays within reach.
// Either end may be one entry too far: for y values 10, 20, 40 and reach 16, i = 1 gives 0 to 2,
// so callers must check distances themselves. A single entry gives the empty range 1 to -1.
void row_window(const raw_minutia* raw, std::int32_t n, std::int32_t i, std::int32_t reach,
                std::int32_t* lo, std::int32_t* hi) {
    if (i == 0) {
        *lo = 1;
    } else {
        std::int32_t k = i - 1;
        while (raw[i].y - raw[k].y <= reach && k > 0) --k;
        *lo = k;
    }
    if (i < n - 1) {
        std::int32_t k = i;
        while (raw[k].y - raw[i].y <= reach && k < n - 1) ++k;
        *hi = k;
    } else {
        *hi = n - 2;
    }
}

void remove_broken_ridges(const binary_image& image, raw_minutia* raw, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) {
        if (raw[i].kind != 1) continue;
        std::int32_t lo, hi;
        row_window(raw, n, i, ROW_REACH, &lo, &hi);

        // The nearest (Manhattan) of the first 20 facing endings in reach.
        std::int32_t candidates = 0, nearest = -1, nearest_distance = 0;
        for (std::int32_t j = lo; j <= hi && candidates < MAX_CANDIDATES; ++j) {
            if (j == i || raw[j].kind != 1) continue;
            const std::int32_t adx = std::abs(raw[j].x - raw[i].x);
            const std::int32_t ady = std::abs(raw[j].y - raw[i].y);
            if (adx > PAIR_REACH || ady > PAIR_REACH) continue;
            // Angles of 180 and 0 degrees give about 0 and pass, but the same pair seen from the
            // other ending gives about -360 and fails, so a pair is matched from the ending with
            // the larger angle.
            const std::int32_t facing = truncate_to_int(
                (static_cast<double>(raw[i].angle) - static_cast<double>(raw[j].angle)) * 180.0 /
                    TRUNCATED_PI -
                180.0);
            if (facing >= 45 || facing <= -45) continue;
            ++candidates;
            if (nearest < 0 || adx + ady < nearest_distance) {
                nearest = j;
                nearest_distance = adx + ady;
            }
        }
        if (nearest < 0) continue;

        raw_minutia& a = raw[i];
        raw_minutia& b = raw[nearest];
        // An offset of (7, 7) is removed without further tests; (8, 0) must pass them.
        bool remove = std::abs(b.x - a.x) < CLOSE_PAIR && std::abs(b.y - a.y) < CLOSE_PAIR;
        if (!remove) {
            // Farther apart, the two must be separated by something other
            // than the outline they sit on.
            const std::uint8_t own = image.at(a.x, a.y);
            bool meets_own = false;
            straight_walk(a.x, a.y, b.x, b.y, [&](std::int32_t x, std::int32_t y) {
                meets_own = image.at(x, y) == own;
                return !meets_own;
            });
            remove = !meets_own && gap_geometry_holds(a, b);
        }
        // The changed kind also keeps both out of later searches, so an ending is removed with one
        // partner at most.
        if (remove) {
            a.kind = -1;
            b.kind = -1;
        }
    }
}

}  // namespace qv
