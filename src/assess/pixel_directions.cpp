// The smoothed image and its pixel direction codes: for each pixel, the
// line through it along which the gray values vary least.
#include <cstring>

#include "assess/quality_internal.h"

namespace qv {

namespace {

constexpr std::uint32_t PROBE_REACH = 6;           // probes lie within 6 pixels of the centre
constexpr std::uint32_t CLEAR_DIRECTION_SPREAD = 1200;

}  // namespace

void box_mean_5x5(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t width,
                  std::uint32_t height) {
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * width;
        const bool inner_row = y >= 2 && height - y > 2;
        for (std::uint32_t x = 0; x < width; ++x) {
            if (!inner_row || x < 2 || width - x <= 2) {
                destination[row + x] = source[row + x];
                continue;
            }
            std::uint32_t sum = 0;
            for (std::uint32_t sy = y - 2; sy <= y + 2; ++sy) {
                const std::uint8_t* line = source + static_cast<std::size_t>(sy) * width;
                for (std::uint32_t sx = x - 2; sx <= x + 2; ++sx) sum += line[sx];
            }
            destination[row + x] = static_cast<std::uint8_t>(sum / 25);
        }
    }
}

void direction_probe_offsets(std::ptrdiff_t offsets[DIRECTION_PROBES], std::uint32_t width) {
    const std::ptrdiff_t w = static_cast<std::ptrdiff_t>(width);
    std::size_t n = 0;
    for (int d = 0; d < 8; ++d) {
        for (int r = 2; r <= 6; r += 2) {
            const int h = r / 2;
            // The first point of direction d; the second is its mirror
            // through the centre.
            int dx = 0, dy = 0;
            switch (d) {
                case 0: dx = -r; dy = 0; break;
                case 1: dx = -r; dy = h; break;
                case 2: dx = -r; dy = r; break;
                case 3: dx = -h; dy = r; break;
                case 4: dx = 0; dy = r; break;
                case 5: dx = h; dy = r; break;
                case 6: dx = r; dy = r; break;
                default: dx = r; dy = h; break;
            }
            offsets[n++] = dy * w + dx;
            offsets[n++] = -dy * w - dx;
        }
    }
}

result direction_image(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t width,
                       std::uint32_t height) {
    std::memset(destination, 0, static_cast<std::size_t>(width) * height);
    if (width <= 2 * PROBE_REACH || height <= 2 * PROBE_REACH) return QV_OK;
    std::ptrdiff_t offsets[DIRECTION_PROBES];
    direction_probe_offsets(offsets, width);

    for (std::uint32_t y = PROBE_REACH; y + PROBE_REACH < height; ++y) {
        for (std::uint32_t x = PROBE_REACH; x + PROBE_REACH < width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * width + x;
            const std::uint8_t* centre = source + at;
            std::uint32_t smallest = 0, largest = 0, smallest_direction = 0;
            for (std::uint32_t d = 0; d < 8; ++d) {
                std::uint32_t sum = 0, squares = 0;
                for (std::size_t k = 6 * d; k < 6 * d + 6; ++k) {
                    const std::uint32_t v = centre[offsets[k]];
                    sum += v;
                    squares += v * v;
                }
                // Never negative: six squares are at least the squared sum over six.
                const std::uint32_t variance = squares - sum * sum / 6;
                if (d == 0 || variance < smallest) {
                    smallest = variance;
                    smallest_direction = d;
                }
                if (d == 0 || variance > largest) largest = variance;
            }
            destination[at] = largest - smallest < CLEAR_DIRECTION_SPREAD
                                  ? 0
                                  : static_cast<std::uint8_t>(smallest_direction + 1);
        }
    }
    return QV_OK;
}

}  // namespace qv
