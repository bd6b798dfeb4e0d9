#include "extract/extraction_stages.h"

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
template <std::int32_t SIZE>
void smooth_fixed_size(std::uint8_t** rows, std::int32_t width, std::int32_t height, std::uint8_t* line) {
    constexpr std::int32_t R = (SIZE - 1) / 2;
    constexpr std::size_t HELD = R + 2;  // rows of means waiting
    if (width >= SIZE) {
        for (std::int32_t y = R; y <= height - R - 1; ++y) {
            std::uint8_t* row = rows[y];
            std::int32_t s = R;
            for (std::int32_t x = 0; x < SIZE; ++x) s += row[x];
            line[R] = static_cast<std::uint8_t>(s / SIZE);
            for (std::int32_t x = R + 1; x <= width - R - 1; ++x) {
                s += row[x + R] - row[x - R - 1];
                line[x] = static_cast<std::uint8_t>(s / SIZE);
            }
            for (std::int32_t x = R; x <= width - R - 1; ++x) row[x] = line[x];
        }
    }
    if (height < SIZE || width - R - 1 < R) return;
    const std::int32_t x_first = R, x_last = width - R - 1;
    std::uint16_t sums[WIDEST_FIXED];
    std::uint8_t held[HELD][WIDEST_FIXED];
    for (std::int32_t x = x_first; x <= x_last; ++x) {
        std::uint32_t s = 0;
        for (std::int32_t y = 0; y < SIZE; ++y) s += rows[y][x];
        sums[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(s);
    }
    auto write_back = [&](std::int32_t y) {
        const std::uint8_t* means = held[static_cast<std::size_t>(y) % HELD];
        std::uint8_t* row = rows[y];
        for (std::int32_t x = x_first; x <= x_last; ++x) row[x] = means[static_cast<std::size_t>(x)];
    };
    for (std::int32_t y = R; y <= height - R - 1; ++y) {
        if (y > R) {
            const std::uint8_t* in = rows[y + R];
            const std::uint8_t* out = rows[y - R - 1];
            for (std::int32_t x = x_first; x <= x_last; ++x)
                sums[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(sums[static_cast<std::size_t>(x)] + in[x] - out[x]);
            // Row y - R - 1 has left every window: its means can go in.
            if (y - R - 1 >= R) write_back(y - R - 1);
        }
        std::uint8_t* means = held[static_cast<std::size_t>(y) % HELD];
        for (std::int32_t x = x_first; x <= x_last; ++x)
            means[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>((sums[static_cast<std::size_t>(x)] + R) / SIZE);
    }
    const std::int32_t last = height - R - 1;
    for (std::int32_t y = last - R > R ? last - R : R; y <= last; ++y) write_back(y);
}

}  // namespace

void smooth_box(std::uint8_t** rows, std::int32_t width, std::int32_t height, std::uint8_t* line,
                std::int32_t size) {
    if (size <= 0) return;
    if (size == 5 && width <= static_cast<std::int32_t>(WIDEST_FIXED))
        smooth_fixed_size<5>(rows, width, height, line);
    else
        smooth_any_size(rows, width, height, line, size);
}

}  // namespace qv
