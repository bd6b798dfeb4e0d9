/*
 * Weeds out bifurcations that noise can produce, by marking them with kind -2. A first pass drops
 * those whose branch along the octant is short, measured by straight walks over ridge pixels. A
 * second pass compares the survivors in pairs and drops both when they are close together and
 * joined by unbroken ridge. The image is only read, and the array must be in row order for the
 * neighbour window.
 */
#include "extract/minutia_filters.h"

namespace qv {
namespace {

// Walk lengths in tenths of a pixel; a branch is long past this budget.
constexpr std::int32_t LENGTH_BUDGET = 80;
constexpr std::int32_t AXIS_STEP_COST = 10;
constexpr std::int32_t DIAGONAL_STEP_COST = 14;
constexpr std::int32_t HALF_STEP_COST = 17;
constexpr std::int32_t CLOSE_PAIR = 8;
constexpr std::int32_t NEAR_PAIR = 16;

// Steps halfway between chain direction d and its clockwise neighbour,
// and halfway between d and its counter-clockwise neighbour.
constexpr std::int32_t HALF_CW_DX[8] = {1, 2, 2, 1, -1, -2, -2, -1};
constexpr std::int32_t HALF_CW_DY[8] = {-2, -1, 1, 2, 2, 1, -1, -2};
// Entry d here equals entry d - 1 of the clockwise tables, so a change to one pair of tables must
// be carried over to the other.
constexpr std::int32_t HALF_CCW_DX[8] = {-1, 1, 2, 2, 1, -1, -2, -2};
constexpr std::int32_t HALF_CCW_DY[8] = {-2, -2, -1, 1, 2, 2, 1, -1};

struct walk_step {
    std::int32_t dx, dy, cost;
};

struct walk_end {
    std::int32_t length, x, y;
};

// Walks from (x, y) with a fixed step while on ridge; false as soon as the
// length passes the budget, else the final length and last ridge pixel.
bool walk_within_budget(const binary_image& image, std::int32_t x, std::int32_t y,
                        const walk_step& step, std::int32_t length, walk_end* end) {
    for (;;) {
        const std::int32_t nx = x + step.dx, ny = y + step.dy;
        // Only the pixel landed on is tested. A half step moves two pixels along one axis, so it
        // can jump a gap one pixel wide.
        if (image.at(nx, ny) == 0) break;
        x = nx;
        y = ny;
        length += step.cost;
        // The budget itself is still allowed: eight axis steps cost 80 and pass, a ninth makes 90
        // and fails. Diagonals fail at the sixth step (84), half steps at the fifth (85).
        if (length > LENGTH_BUDGET) return false;
    }
    *end = walk_end{length, x, y};
    return true;
}

}  // namespace

// Probes a fan of five directions, from one octant left of d to one octant right of it, in two
// rounds so that a branch with one bend is followed too. One walk over the budget is enough to
// call the branch long.
bool short_branch(const binary_image& image, std::int32_t x, std::int32_t y, std::int32_t d) {
    d &= 7;
    walk_step steps[5];
    const std::int32_t unit_dirs[3] = {d, (d + 1) & 7, (d + 7) & 7};
    for (std::int32_t k = 0; k < 3; ++k) {
        const std::int32_t u = unit_dirs[k];
        steps[k] = walk_step{CHAIN_DX[u], CHAIN_DY[u], (u & 1) != 0 ? DIAGONAL_STEP_COST : AXIS_STEP_COST};
    }
    steps[3] = walk_step{HALF_CCW_DX[d], HALF_CCW_DY[d], HALF_STEP_COST};
    steps[4] = walk_step{HALF_CW_DX[d], HALF_CW_DY[d], HALF_STEP_COST};

    walk_end winner{0, x, y};
    for (std::int32_t k = 0; k < 5; ++k) {
        walk_end end;
        if (!walk_within_budget(image, x, y, steps[k], 0, &end)) return false;
        // On a tie the earlier direction stays the winner, so the order of steps matters.
        if (k == 0 || end.length > winner.length) winner = end;
    }
    // Second round from the end of the longest walk, continuing its length.
    const std::int32_t start = winner.length == 0 ? 1 : winner.length;
    // After a first walk of 50, three more axis steps reach 80 and pass, while a fourth makes the
    // branch long. If no first step was possible, these walks stop at once as well and the branch
    // counts as short.
    for (std::int32_t k = 0; k < 5; ++k) {
        walk_end end;
        if (!walk_within_budget(image, winner.x, winner.y, steps[k], start, &end)) return false;
    }
    return true;
}

std::int32_t count_crossings(const binary_image& image, std::int32_t x0, std::int32_t y0,
                             std::int32_t x1, std::int32_t y1) {
    bool in_background = image.at(x0, y0) == 0;
    // A start on background counts as one, so 0 means that start and walked pixels are all ridge.
    // Ridge, gap, ridge gives 2.
    std::int32_t crossings = in_background ? 1 : 0;
    straight_walk(x0, y0, x1, y1, [&](std::int32_t x, std::int32_t y) {
        const bool background = image.at(x, y) == 0;
        if (background != in_background) {
            ++crossings;
            in_background = background;
        }
        return true;
    });
    return crossings;
}

bool lies_toward(std::int32_t oi, std::int32_t oj, std::int32_t xi, std::int32_t yi, std::int32_t xj,
                 std::int32_t yj) {
    std::int32_t d = oi > oj ? oi - oj : oj - oi;
    // Octants wrap around: 7 and 1 differ by 6, which folds to 2. Octants less than two apart
    // count as not facing.
    if (d > 4) d = 8 - d;
    if (d < 2) return false;
    const std::int32_t dx = xj - xi, dy = yj - yi;
    switch (oi) {
        case 0: return dy <= 0;
        case 1: return dx >= 0 && dy <= 0;
        case 2: return dx >= 0;
        case 3: return dx >= 0 && dy >= 0;
        case 4: return dy >= 0;
        case 5: return dx <= 0 && dy >= 0;
        case 6: return dx <= 0;
        case 7: return dx <= 0 && dy <= 0;
        default: return false;
    }
}

void remove_false_bifurcations(const binary_image& image, raw_minutia* raw, std::int32_t n) {
    // This pass finishes first, so bifurcations with short branches cannot take a genuine
    // neighbour down with them in the pair pass.
    for (std::int32_t i = 0; i < n; ++i)
        if (raw[i].kind == 2 && short_branch(image, raw[i].x, raw[i].y, raw[i].octant))
            raw[i].kind = -2;

    for (std::int32_t i = 0; i < n; ++i) {
        if (raw[i].kind != 2) continue;
        std::int32_t lo, hi;
        row_window(raw, n, i, ROW_REACH, &lo, &hi);
        for (std::int32_t j = lo; j <= hi; ++j) {
            if (j == i || raw[j].kind != 2) continue;
            const raw_minutia& a = raw[i];
            const raw_minutia& b = raw[j];
            const std::int32_t adx = std::abs(b.x - a.x), ady = std::abs(b.y - a.y);
            bool remove;
            if (adx <= CLOSE_PAIR && ady <= CLOSE_PAIR) {
                remove = count_crossings(image, a.x, a.y, b.x, b.y) == 0;
            } else if (adx <= NEAR_PAIR && ady <= NEAR_PAIR) {
                // An offset of (10, 4) is past the close limit, so ridge contact alone is not
                // enough: the pair is kept if b lies on the side a's octant points to and the
                // octants differ by two or more.
                remove = count_crossings(image, a.x, a.y, b.x, b.y) == 0 &&
                         !lies_toward(a.octant, b.octant, a.x, a.y, b.x, b.y);
            } else {
                remove = false;
            }
            if (remove) {
                raw[i].kind = -2;
                if (raw[j].kind == 2) raw[j].kind = -2;
                // Entry i is gone now, so it must not be paired with further neighbours.
                break;
            }
        }
    }
}

}  // namespace qv
