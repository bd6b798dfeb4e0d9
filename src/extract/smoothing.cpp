#include <cstring>

#include "extract/extraction_stages.h"
#include "kernels/kernels.h"

namespace qv {
namespace {

// Each pass keeps the first and last r samples of a run and needs a whole
// window at its start; a shorter run is left as it is.  The means go to
// `line` first, so every window sums unsmoothed input of its pass.
void smooth_any_size(std::uint8_t** rows, std::int32_t width, std::int32_t height, std::uint8_t* line,
                     std::int32_t size) {
    const std::int32_t r = (size - 1) / 2;
    if (width >= size) {
        for (std::int32_t y = r; y <= height - r - 1; ++y) {
            std::uint8_t* row = rows[y];
            std::int32_t s = r;  // rounds the mean to nearest, halves up
            for (std::int32_t x = 0; x < size; ++x) s += row[x];
            line[r] = static_cast<std::uint8_t>(s / size);
            for (std::int32_t x = r + 1; x <= width - r - 1; ++x) {
                s += row[x + r] - row[x - r - 1];
                line[x] = static_cast<std::uint8_t>(s / size);
            }
            for (std::int32_t x = r; x <= width - r - 1; ++x) row[x] = line[x];
        }
    }
    // The column windows take in the border rows that the row pass kept.
    if (height >= size) {
        for (std::int32_t x = r; x <= width - r - 1; ++x) {
            std::int32_t s = r;
            for (std::int32_t y = 0; y < size; ++y) s += rows[y][x];
            line[r] = static_cast<std::uint8_t>(s / size);
            for (std::int32_t y = r + 1; y <= height - r - 1; ++y) {
                s += rows[y + r][x] - rows[y - r - 1][x];
                line[y] = static_cast<std::uint8_t>(s / size);
            }
            for (std::int32_t y = r; y <= height - r - 1; ++y) rows[y][x] = line[y];
        }
    }
}

constexpr std::size_t WIDEST_FIXED = 1024;

// The same for a window size known when compiling (so the division is a
// multiplication) and rows of at most WIDEST_FIXED pixels: the column pass
// runs row by row with one running sum per column, and holds back each
// row's means until the last window that reads the row's input has moved
// past it.
// The same for the window of 5 and rows of at most WIDEST_FIXED pixels,
// through the kernels: the column pass runs row by row with one running
// sum per column, and holds back each row's means until the last window
// that reads the row's input has moved past it.
void smooth_by_five(std::uint8_t** rows, std::int32_t width, std::int32_t height, std::uint8_t* line) {
    constexpr std::int32_t R = 2;
    constexpr std::size_t HELD = R + 2;  // rows of means waiting
    const kernel_table& kernel = kernels();
    if (width >= 5) {
        const auto count = static_cast<std::uint32_t>(width - 2 * R);
        for (std::int32_t y = R; y <= height - R - 1; ++y) {
            kernel.mean5_row(rows[y], count, line);
            std::memcpy(rows[y] + R, line, count);
        }
    }
    if (height < 5 || width - R - 1 < R) return;
    const auto count = static_cast<std::uint32_t>(width - 2 * R);
    std::uint16_t sums[WIDEST_FIXED];
    std::uint8_t held[HELD][WIDEST_FIXED];
    for (std::uint32_t x = 0; x < count; ++x) sums[x] = 0;
    for (std::int32_t y = 0; y < 4; ++y) kernel.mean5_column_step(sums, rows[y] + R, nullptr, count, held[0]);
    for (std::int32_t y = R; y <= height - R - 1; ++y) {
        const std::uint8_t* outgoing = y > R ? rows[y - R - 1] + R : nullptr;
        kernel.mean5_column_step(sums, rows[y + R] + R, outgoing, count, held[static_cast<std::size_t>(y) % HELD]);
        // Row y - R - 1 has left every window: its means can go in.
        if (y - R - 1 >= R)
            std::memcpy(rows[y - R - 1] + R, held[static_cast<std::size_t>(y - R - 1) % HELD], count);
    }
    const std::int32_t last = height - R - 1;
    for (std::int32_t y = last - R > R ? last - R : R; y <= last; ++y)
        std::memcpy(rows[y] + R, held[static_cast<std::size_t>(y) % HELD], count);
}

}  // namespace

void smooth_box(std::uint8_t** rows, std::int32_t width, std::int32_t height, std::uint8_t* line,
                std::int32_t size) {
    if (size <= 0) return;
    if (size == 5 && width <= static_cast<std::int32_t>(WIDEST_FIXED))
        smooth_by_five(rows, width, height, line);
    else
        smooth_any_size(rows, width, height, line, size);
}

}  // namespace qv
