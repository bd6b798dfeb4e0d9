#include "extract/extraction_stages.h"

namespace qv {

void smooth_box(std::uint8_t** rows, std::int32_t width, std::int32_t height, std::uint8_t* line,
                std::int32_t size) {
    if (size <= 0) return;
    const std::int32_t r = (size - 1) / 2;
    // Each pass keeps the first and last r samples of a run and needs a whole
    // window at its start; a shorter run is left as it is.  The means go to
    // `line` first, so every window sums unsmoothed input of its pass.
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

}  // namespace qv
