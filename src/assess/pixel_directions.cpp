// The smoothed image and its pixel direction codes: for each pixel, the
// line through it along which the gray values vary least.
#include <cstring>

#include "assess/quality_internal.h"
#include "kernels/kernels.h"

namespace qv {

namespace {

// Smooths a gray image and then assigns direction codes to it row by row. box_mean_5x5 writes the
// smoothed pixels, and direction_image gives its source to the kernel with the offsets from
// direction_probe_offsets, which depend on the row length and hold for a single width. Margins
// shrink the usable area: 2 pixels at each border stay unsmoothed and 6 get code 0.
constexpr std::uint32_t PROBE_REACH = 6;           // probes lie within 6 pixels of the centre
constexpr std::uint32_t CLEAR_DIRECTION_SPREAD = 1200;

}  // namespace

// The destination must be a separate buffer, since row y still reads source rows y - 2 and y - 1.
void box_mean_5x5(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t width,
                  std::uint32_t height) {
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * width;
        const bool inner_row = y >= 2 && height - y > 2;
        if (!inner_row || width < 5) {
            std::memcpy(destination + row, source + row, width);
            continue;
        }
        // Column sums of the five rows, then a running sum of five columns.
        const std::uint8_t* lines[5];
        lines[0] = source + row - 2 * static_cast<std::size_t>(width);
        for (std::uint32_t k = 1; k < 5; ++k) lines[k] = lines[k - 1] + width;
        auto column = [&](std::uint32_t x) -> std::uint32_t {
            return static_cast<std::uint32_t>(lines[0][x]) + lines[1][x] + lines[2][x] + lines[3][x] + lines[4][x];
        };
        std::uint32_t recent[5];  // column sums x - 2 .. x + 2, by x % 5
        std::uint32_t sum = 0;
        for (std::uint32_t x = 0; x < 5; ++x) sum += recent[x] = column(x);
        destination[row] = source[row];
        destination[row + 1] = source[row + 1];
        for (std::uint32_t x = 2;; ++x) {
            destination[row + x] = static_cast<std::uint8_t>(sum / 25);
            if (x + 3 >= width) break;
            const std::uint32_t incoming = column(x + 3);
            // Columns x + 3 and x - 2 are 5 apart and share a slot: at x = 2, column 5 replaces
            // column 0 in slot 0. The old value must be subtracted before the slot is overwritten.
            sum = sum - recent[(x + 3) % 5] + incoming;
            recent[(x + 3) % 5] = incoming;
        }
        destination[row + width - 2] = source[row + width - 2];
        destination[row + width - 1] = source[row + width - 1];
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
            // Directions d and d + 4 are at right angles, such as (-r, h) and (h, r), and
            // cell_value relies on this when it subtracts code k + 4.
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
            // With a width of 196, d = 1 and r = 4 give 2 * 196 - 4 = 388, and the mirror point is
            // -388.
            offsets[n++] = dy * w + dx;
            offsets[n++] = -dy * w - dx;
        }
    }
}

result direction_image(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t width,
                       std::uint32_t height) {
    // Clearing comes first so that the border pixels, or a whole image of 12 pixels or less on a
    // side, hold code 0.
    std::memset(destination, 0, static_cast<std::size_t>(width) * height);
    if (width <= 2 * PROBE_REACH || height <= 2 * PROBE_REACH) return QV_OK;
    std::ptrdiff_t offsets[DIRECTION_PROBES];
    direction_probe_offsets(offsets, width);

    const kernel_table& kernel = kernels();
    for (std::uint32_t y = PROBE_REACH; y + PROBE_REACH < height; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * width + PROBE_REACH;
        kernel.direction_codes(source + at, offsets, width - 2 * PROBE_REACH, CLEAR_DIRECTION_SPREAD,
                               destination + at);
    }
    return QV_OK;
}

}  // namespace qv
