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

}  // namespace

std::int32_t regularise_directions(std::uint8_t* direction_map, std::uint8_t** direction_copy,
                                   std::int32_t bw, std::int32_t bh) {
    // The region is every block of the grid but its last row and column;
    // the direction map bounds it.
    std::int32_t nx = bw - 1;
    std::int32_t ny = bh - 1;
    if (nx > DIRECTION_MAP_STRIDE) nx = DIRECTION_MAP_STRIDE;
    if (ny > DIRECTION_MAP_STRIDE) ny = DIRECTION_MAP_STRIDE;
    if (nx <= 0 || ny <= 0) return 1;

    std::uint8_t* const m = direction_map;
    std::uint8_t** const c = direction_copy;
    auto map_at = [m](std::int32_t x, std::int32_t y) -> std::int32_t {
        return m[y * DIRECTION_MAP_STRIDE + x];
    };
    auto copy_at = [c](std::int32_t x, std::int32_t y) -> std::int32_t { return c[y][x]; };

    for (std::int32_t x = 0; x < nx; ++x) {
        c[0][x] = m[x];
        c[ny - 1][x] = m[(ny - 1) * DIRECTION_MAP_STRIDE + x];
    }
    for (std::int32_t y = 0; y < ny; ++y) {
        c[y][0] = m[y * DIRECTION_MAP_STRIDE];
        c[y][nx - 1] = m[y * DIRECTION_MAP_STRIDE + nx - 1];
    }

    // Pass A: circular mean of each direction over its neighbourhood; a
    // direction with fewer than six directional blocks around it (itself
    // included) is only marked weak.
    for (std::int32_t y = 1; y <= ny - 2; ++y) {
        for (std::int32_t x = 1; x <= nx - 2; ++x) {
            const std::int32_t code = map_at(x, y);
            if (!is_direction(code)) {
                c[y][x] = static_cast<std::uint8_t>(code);
                continue;
            }
            std::int32_t sum, count;
            neighbourhood_differences(map_at, x, y, code, &sum, &count);
            c[y][x] = static_cast<std::uint8_t>(
                count < 6 ? code + WEAK : wrap_code(code + rounded_mean(sum, count)));
        }
    }

    // Pass B: weak blocks are confirmed from the resolved directions around
    // them, including those resolved earlier in this pass.
    for (std::int32_t y = 1; y <= ny - 2; ++y) {
        for (std::int32_t x = 1; x <= nx - 2; ++x) {
            if (c[y][x] < WEAK || c[y][x] > WEAK + 7) continue;
            const std::int32_t code = c[y][x] - WEAK;
            std::int32_t sum, count;
            neighbourhood_differences(copy_at, x, y, code, &sum, &count);
            c[y][x] = static_cast<std::uint8_t>(
                count < 4 ? DIRECTION_NONE : wrap_code(code + rounded_mean(sum, count)));
        }
    }

    // Pass C: blocks still without a direction take the most frequent
    // direction around them when at least five neighbours have one.
    for (std::int32_t y = 1; y <= ny - 2; ++y) {
        for (std::int32_t x = 1; x <= nx - 2; ++x) {
            const std::int32_t a = c[y][x];
            std::uint8_t& out = m[y * DIRECTION_MAP_STRIDE + x];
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
            if (directional < 5) {
                out = DIRECTION_NONE;
                continue;
            }
            std::int32_t best = 0;
            for (std::int32_t k = 1; k < 8; ++k)
                if (histogram[k] > histogram[best]) best = k;
            out = static_cast<std::uint8_t>(best);
        }
    }

    for (std::int32_t y = 0; y < ny; ++y)
        for (std::int32_t x = 0; x < nx; ++x)
            if (m[y * DIRECTION_MAP_STRIDE + x] == DIRECTION_UNRELIABLE)
                m[y * DIRECTION_MAP_STRIDE + x] = DIRECTION_NONE;

    fill_direction_holes(m, nx, ny);
    return 1;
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
