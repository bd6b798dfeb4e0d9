#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "extract/block_direction_code.h"
#include "extract/extraction_stages.h"
#include "extract/work_buffers.h"
#include "kernels/kernels.h"

namespace qv {
namespace {

// The three gradient measures and the ink of the block whose top left pixel
// is (x0 + 1, y0 + 1): 14 rows by 13 columns for a side of 14.  The
// differences reach back to row y0 and column x0 and, diagonally, forward
// to column x0 + side.
block_measures measure_block(std::uint8_t** rows, std::int32_t x0, std::int32_t y0,
                             std::int32_t side, std::int32_t* total) {
    std::int32_t c0 = 0, c60 = 0, c120 = 0;
    std::int32_t s0 = 0, s60 = 0, s120 = 0;
    std::int32_t ink = 0;
    for (std::int32_t y = y0 + 1; y <= y0 + side; ++y) {
        const std::uint8_t* p = rows[y - 1];
        const std::uint8_t* q = rows[y];
        for (std::int32_t x = x0 + 1; x <= x0 + side - 1; ++x) {
            const std::int32_t d = q[x] - q[x - 1];
            if (d != 0) ++c0;
            s0 += std::abs(d);
            ink += q[x];
            // 1000 times the gray level one pixel away from q[x] toward 60
            // degrees, and from q[x + 1] toward 120 degrees.
            const std::int32_t t = 433 * (p[x] + p[x + 1]) + 67 * (q[x] + q[x + 1]);
            const std::int32_t v = 1000 * q[x] - t;
            const std::int32_t u = 1000 * q[x + 1] - t;
            if (v != 0) ++c60;
            s60 += std::abs(v);
            if (u != 0) ++c120;
            s120 += std::abs(u);
        }
    }
    *total = ink;
    return block_measures{c0, c60, c120, 946 * s0, s60, s120};
}

// One background walk along a line of blocks: blocks with too little ink
// become background until the first inked block that has a direction.
void sweep_line(std::uint8_t* map, std::int32_t** energy, std::int32_t threshold,
                std::int32_t i0, std::int32_t j0, std::int32_t di, std::int32_t dj,
                std::int32_t steps) {
    for (std::int32_t k = 0; k < steps; ++k) {
        const std::int32_t i = i0 + k * di;
        const std::int32_t j = j0 + k * dj;
        std::uint8_t& code = map[j * DIRECTION_MAP_STRIDE + i];
        if (energy[j][i] < threshold) {
            code = DIRECTION_NONE;
        } else if (code != DIRECTION_NONE) {
            return;
        }
    }
}

}  // namespace

std::uint8_t block_direction_code(const block_measures& m, std::int32_t block_side) {
    if (m.c0 < block_side && m.c60 < block_side && m.c120 < block_side) return DIRECTION_NONE;
    const float e = peak_position3(m.m0, m.m1, m.m2);
    if (e < 0.0f) return DIRECTION_NONE;
    std::int64_t mn = m.m0;
    if (m.m1 < mn) mn = m.m1;
    if (m.m2 < mn) mn = m.m2;
    const std::int64_t sm = static_cast<std::int64_t>(m.m0) + m.m1 + m.m2;
    if (sm > 0 && mn * 300 / sm > 90) return DIRECTION_UNRELIABLE;
    const float scaled = e * 2.6666667461395264f + 0.5f;
    return static_cast<std::uint8_t>(static_cast<std::int32_t>(scaled) % 8);
}

float peak_position3(std::int32_t s0, std::int32_t s1, std::int32_t s2) {
    const std::int64_t s[3] = {s0, s1, s2};
    std::int32_t hi = s[1] >= s[0] ? 1 : 0;
    if (s[2] >= s[hi]) hi = 2;
    std::int32_t lo = s[1] < s[0] ? 1 : 0;
    if (s[2] < s[lo]) lo = 2;
    const std::int32_t mid = (hi != 1 && lo != 1) ? 1 : (hi != 2 && lo != 2) ? 2 : 0;
    if (s[lo] == s[hi]) return -1.0f;
    if (s[mid] == s[lo]) return static_cast<float>(hi);
    if (s[mid] == s[hi]) {
        const float r = static_cast<float>(lo) + 1.5f;
        return r < 3.0f ? r : r - 3.0f;
    }
    const float f = static_cast<float>(static_cast<double>(s[mid] - s[lo]) * 0.5 /
                                       static_cast<double>(s[hi] - s[lo]));
    if ((hi - mid + 3) % 3 == 1) {  // mid comes just before hi on the circle
        const float r = static_cast<float>(hi) - f;
        return r < 0.0f ? r + 3.0f : r;
    }
    const float r = static_cast<float>(hi) + f;
    return r > 3.0f ? r - 3.0f : r;
}

void block_orientation(std::uint8_t** rows, std::int32_t width, std::int32_t height, std::int32_t block_side,
                       std::uint8_t* direction_map, std::int32_t** block_energy, std::int32_t contrast_percent) {
    if (block_side <= 0 || width < 0 || height < 0) return;
    // The grid has one block column and row more than the image's whole
    // blocks; only as much of it as the direction map holds is worked on.
    std::int32_t bw = width / block_side + 1;
    std::int32_t bh = height / block_side + 1;
    if (bw > DIRECTION_MAP_STRIDE) bw = DIRECTION_MAP_STRIDE;
    if (bh > DIRECTION_MAP_STRIDE) bh = DIRECTION_MAP_STRIDE;
    const std::int32_t half = block_side / 2;

    // A block is measured only when its centre lies more than half a block
    // inside the image, which keeps every difference inside it too (the
    // second test only matters for an odd side).
    auto measured = [block_side, half](std::int32_t b, std::int32_t extent) {
        return block_side * b + half < extent - half && block_side * b + block_side < extent;
    };
    std::int64_t inked_total = 0;
    std::int32_t inked_blocks = 0;
    std::int32_t measured_columns = 0;
    while (measured_columns < bw && measured(measured_columns, width)) ++measured_columns;
    // One row of blocks at a time: the kernel adds each pixel's measures to
    // per-column sums over the block's rows, and each block adds up its
    // columns.  Grids too wide for the sums fall back to block by block.
    constexpr std::size_t COLUMNS = 14 * DIRECTION_MAP_STRIDE + 2;
    const std::int32_t reach = block_side * measured_columns;  // columns 1 .. reach - 1 are read
    const bool by_columns = reach <= static_cast<std::int32_t>(COLUMNS);
    std::int32_t sums[7 * COLUMNS];
    const kernel_table& kernel = kernels();
    for (std::int32_t by = 0; by < bh && measured(by, height); ++by) {
        if (by_columns && measured_columns > 0) {
            // The kernel adds to columns 1 .. reach - 1 and the blocks read
            // no others.
            for (std::size_t k = 0; k < 7; ++k)
                std::fill_n(sums + k * COLUMNS, static_cast<std::size_t>(reach), 0);
            const std::int32_t y0 = block_side * by;
            for (std::int32_t y = y0 + 1; y <= y0 + block_side; ++y)
                kernel.gradient_row(rows[y - 1], rows[y], 1, static_cast<std::uint32_t>(reach - 1), sums, COLUMNS);
        }
        for (std::int32_t bx = 0; bx < measured_columns; ++bx) {
            std::int32_t total = 0;
            block_measures m{};
            if (by_columns) {
                std::int32_t s[7] = {};
                const std::int32_t x0 = block_side * bx;
                for (std::size_t k = 0; k < 7; ++k)
                    for (std::int32_t x = x0 + 1; x <= x0 + block_side - 1; ++x)
                        s[k] += sums[k * COLUMNS + static_cast<std::size_t>(x)];
                total = s[2];
                m = block_measures{s[0], s[3], s[5], 946 * s[1], s[4], s[6]};
            } else {
                m = measure_block(rows, block_side * bx, block_side * by, block_side, &total);
            }
            block_energy[by][bx] = total;
            if (total > 0) {
                inked_total += total;
                ++inked_blocks;
            }
            direction_map[by * DIRECTION_MAP_STRIDE + bx] = block_direction_code(m, block_side);
        }
    }
    if (inked_blocks == 0) return;

    const std::int32_t threshold = static_cast<std::int32_t>(
        static_cast<double>(inked_total) * contrast_percent /
            (static_cast<double>(inked_blocks) * 100.0) +
        0.5);
    for (std::int32_t i = 0; i < bw; ++i)
        sweep_line(direction_map, block_energy, threshold, i, 0, 0, 1, bh);
    for (std::int32_t j = 1; j < bh; ++j)
        sweep_line(direction_map, block_energy, threshold, 0, j, 1, 0, bw);
    for (std::int32_t j = 1; j < bh; ++j)
        sweep_line(direction_map, block_energy, threshold, bw - 1, j, -1, 0, bw);
    for (std::int32_t i = 1; i <= bw - 2; ++i)
        sweep_line(direction_map, block_energy, threshold, i, bh - 1, 0, -1, bh);
}

}  // namespace qv
