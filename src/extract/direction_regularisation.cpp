#include "extract/extraction_stages.h"
#include "extract/work_buffers.h"

namespace qv {
namespace {

// Marks a block of the working copy whose direction too few neighbours
// confirm; such values live only between the first two passes.
constexpr std::int32_t WEAK = 16;

std::int32_t circular_difference(std::int32_t g, std::int32_t c) {
    std::int32_t d = g - c;
    if (d > 4) d -= 8;
    if (d < -4) d += 8;
    return d;
}

std::int32_t wrap_code(std::int32_t n) {
    if (n < 0) return n + 8;
    if (n >= 8) return n - 8;
    return n;
}

// Truncation of (mean + 0.5): negative means round toward zero more often.
std::int32_t rounded_mean(std::int32_t sum, std::int32_t count) {
    return static_cast<std::int32_t>(static_cast<double>(sum) / count + 0.5);
}

bool is_direction(std::int32_t code) { return code >= 0 && code <= 7; }

// Sum and count of the circular differences to `c` of the direction codes
// among the 3 x 3 blocks around (x, y), read through `at`.
template <typename Read>
void neighbourhood_differences(Read at, std::int32_t x, std::int32_t y, std::int32_t c,
                               std::int32_t* sum, std::int32_t* count) {
    *sum = 0;
    *count = 0;
    for (std::int32_t dy = -1; dy <= 1; ++dy) {
        for (std::int32_t dx = -1; dx <= 1; ++dx) {
            const std::int32_t g = at(x + dx, y + dy);
            if (!is_direction(g)) continue;
            *sum += circular_difference(g, c);
            ++*count;
        }
    }
}

// The region being regularised: every block of the grid but its last row
// and column, with the direction map and its working copy.
struct direction_region {
    std::uint8_t* map;
    std::uint8_t** copy;
    std::int32_t nx;
    std::int32_t ny;
    std::int32_t map_at(std::int32_t x, std::int32_t y) const { return map[y * DIRECTION_MAP_STRIDE + x]; }
};

// Fewer directional blocks than this around a direction (itself included)
// mark it weak in the first pass.
constexpr std::int32_t CONFIRMED_NEIGHBOURHOOD = 6;
// A weak block needs this many resolved directions around it.
constexpr std::int32_t WEAK_CONFIRMATION = 4;
// A block without direction takes the most frequent one around it from
// this many directional neighbours on.
constexpr std::int32_t MAJORITY_NEIGHBOURS = 5;

// The border of the region keeps its codes in the copy.
void copy_region_border(const direction_region& r) {
    for (std::int32_t x = 0; x < r.nx; ++x) {
        r.copy[0][x] = r.map[x];
        r.copy[r.ny - 1][x] = r.map[(r.ny - 1) * DIRECTION_MAP_STRIDE + x];
    }
    for (std::int32_t y = 0; y < r.ny; ++y) {
        r.copy[y][0] = r.map[y * DIRECTION_MAP_STRIDE];
        r.copy[y][r.nx - 1] = r.map[y * DIRECTION_MAP_STRIDE + r.nx - 1];
    }
}

// Pass A: circular mean of each direction over its neighbourhood; a
// direction with too few directional blocks around it is only marked weak.
void smooth_directions(const direction_region& r) {
    auto map_at = [&r](std::int32_t x, std::int32_t y) { return r.map_at(x, y); };
    for (std::int32_t y = 1; y <= r.ny - 2; ++y) {
        for (std::int32_t x = 1; x <= r.nx - 2; ++x) {
            const std::int32_t code = r.map_at(x, y);
            if (!is_direction(code)) {
                r.copy[y][x] = static_cast<std::uint8_t>(code);
                continue;
            }
            std::int32_t sum, count;
            neighbourhood_differences(map_at, x, y, code, &sum, &count);
            r.copy[y][x] = static_cast<std::uint8_t>(count < CONFIRMED_NEIGHBOURHOOD
                                                         ? code + WEAK
                                                         : wrap_code(code + rounded_mean(sum, count)));
        }
    }
}

// Pass B: weak blocks are confirmed from the resolved directions around
// them, including those resolved earlier in this pass.
void confirm_weak_directions(const direction_region& r) {
    std::uint8_t** const c = r.copy;
    auto copy_at = [c](std::int32_t x, std::int32_t y) -> std::int32_t { return c[y][x]; };
    for (std::int32_t y = 1; y <= r.ny - 2; ++y) {
        for (std::int32_t x = 1; x <= r.nx - 2; ++x) {
            if (c[y][x] < WEAK || c[y][x] > WEAK + 7) continue;
            const std::int32_t code = c[y][x] - WEAK;
            std::int32_t sum, count;
            neighbourhood_differences(copy_at, x, y, code, &sum, &count);
            c[y][x] = static_cast<std::uint8_t>(
                count < WEAK_CONFIRMATION ? DIRECTION_NONE : wrap_code(code + rounded_mean(sum, count)));
        }
    }
}

// Pass C, back into the map: blocks still without a direction take the
// most frequent direction around them when enough neighbours have one.
void take_majority_directions(const direction_region& r) {
    std::uint8_t** const c = r.copy;
    for (std::int32_t y = 1; y <= r.ny - 2; ++y) {
        for (std::int32_t x = 1; x <= r.nx - 2; ++x) {
            const std::int32_t a = c[y][x];
            std::uint8_t& out = r.map[y * DIRECTION_MAP_STRIDE + x];
            if (a <= 7) {
                out = static_cast<std::uint8_t>(a);
                continue;
            }
            std::int32_t histogram[8] = {};
            std::int32_t directional = 0;
            for (std::int32_t dy = -1; dy <= 1; ++dy) {
                for (std::int32_t dx = -1; dx <= 1; ++dx) {
                    const std::int32_t g = c[y + dy][x + dx];
                    if (!is_direction(g)) continue;
                    ++histogram[g];
                    ++directional;
                }
            }
            if (directional < MAJORITY_NEIGHBOURS) {
                out = DIRECTION_NONE;
                continue;
            }
            std::int32_t best = 0;
            for (std::int32_t k = 1; k < 8; ++k)
                if (histogram[k] > histogram[best]) best = k;
            out = static_cast<std::uint8_t>(best);
        }
    }
}

// Unreliable blocks left anywhere in the region count as without direction.
void clear_unreliable_directions(const direction_region& r) {
    for (std::int32_t y = 0; y < r.ny; ++y)
        for (std::int32_t x = 0; x < r.nx; ++x)
            if (r.map[y * DIRECTION_MAP_STRIDE + x] == DIRECTION_UNRELIABLE)
                r.map[y * DIRECTION_MAP_STRIDE + x] = DIRECTION_NONE;
}

}  // namespace

void regularise_directions(std::uint8_t* direction_map, std::uint8_t** direction_copy, std::int32_t bw,
                           std::int32_t bh) {
    // The region is every block of the grid but its last row and column;
    // the direction map bounds it.
    std::int32_t nx = bw - 1;
    std::int32_t ny = bh - 1;
    if (nx > DIRECTION_MAP_STRIDE) nx = DIRECTION_MAP_STRIDE;
    if (ny > DIRECTION_MAP_STRIDE) ny = DIRECTION_MAP_STRIDE;
    if (nx <= 0 || ny <= 0) return;

    const direction_region region{direction_map, direction_copy, nx, ny};
    copy_region_border(region);
    smooth_directions(region);
    confirm_weak_directions(region);
    take_majority_directions(region);
    clear_unreliable_directions(region);
    fill_direction_holes(direction_map, nx, ny);
}

namespace {

std::uint8_t pick(std::uint8_t u, std::uint8_t mid, std::uint8_t v) {
    if (u == DIRECTION_NONE || mid == DIRECTION_NONE || v == DIRECTION_NONE) return DIRECTION_NONE;
    return u == v ? u : mid;
}

}  // namespace

void fill_direction_holes(std::uint8_t* direction_map, std::int32_t nx, std::int32_t ny) {
    if (nx > DIRECTION_MAP_STRIDE) nx = DIRECTION_MAP_STRIDE;
    if (ny > DIRECTION_MAP_STRIDE) ny = DIRECTION_MAP_STRIDE;
    if (nx <= 0 || ny <= 0) return;
    auto at = [direction_map](std::int32_t x, std::int32_t y) -> std::uint8_t& {
        return direction_map[y * DIRECTION_MAP_STRIDE + x];
    };

    // The outer ring takes its codes from the ring just inside it; the
    // corners keep theirs.  Each side needs the ring inside it to exist.
    if (nx >= 2) {
        for (std::int32_t y = 1; y <= ny - 2; ++y) {
            at(0, y) = pick(at(1, y - 1), at(1, y), at(1, y + 1));
            at(nx - 1, y) = pick(at(nx - 2, y - 1), at(nx - 2, y), at(nx - 2, y + 1));
        }
    }
    if (ny >= 2) {
        for (std::int32_t x = 1; x <= nx - 2; ++x) {
            at(x, 0) = pick(at(x - 1, 1), at(x, 1), at(x + 1, 1));
            at(x, ny - 1) = pick(at(x - 1, ny - 2), at(x, ny - 2), at(x + 1, ny - 2));
        }
    }

    // A hole inside the finger, with directions on all four sides, takes
    // the nearest of them, starting from the farthest one below; a filled
    // hole counts as a direction for the holes after it.
    for (std::int32_t y = 1; y <= ny - 2; ++y) {
        for (std::int32_t x = 1; x <= nx - 2; ++x) {
            if (at(x, y) != DIRECTION_NONE) continue;
            std::uint8_t code = DIRECTION_NONE;
            std::int32_t distance = 0;
            bool found = false;
            for (std::int32_t yy = y + 1; yy <= ny - 1; ++yy) {
                if (at(x, yy) == DIRECTION_NONE) continue;
                code = at(x, yy);
                distance = yy - y;
                found = true;
            }
            if (!found) continue;
            // Walks outward from the hole; only a strictly nearer block
            // replaces the candidate.
            auto walk = [&](std::int32_t dx, std::int32_t dy, std::int32_t steps) {
                bool any = false;
                for (std::int32_t k = 1; k <= steps; ++k) {
                    const std::uint8_t g = at(x + k * dx, y + k * dy);
                    if (g == DIRECTION_NONE) continue;
                    any = true;
                    if (k < distance) {
                        code = g;
                        distance = k;
                    }
                }
                return any;
            };
            if (!walk(0, -1, y)) continue;
            if (!walk(1, 0, nx - 1 - x)) continue;
            if (!walk(-1, 0, x)) continue;
            at(x, y) = code;
        }
    }
}

}  // namespace qv
