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

// The quality takes no image under QUALITY_MIN_SIDE, so the scored centre's
// margins always hold the probes' reach and the in-place codes below never
// overrun what they still read.
static_assert((QUALITY_MIN_SIDE - QUALITY_SQUARE) / 2 >= PROBE_REACH, "the centre's margin must hold the probes");

}  // namespace

void box_mean_5x5(std::uint8_t* destination, const std::uint8_t* source, std::size_t source_stride,
                  std::uint32_t width, std::uint32_t height) {
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * width;
        const std::uint8_t* in = source + static_cast<std::size_t>(y) * source_stride;
        const bool inner_row = y >= 2 && height - y > 2;
        if (!inner_row || width < 5) {
            std::memcpy(destination + row, in, width);
            continue;
        }
        // Column sums of the five rows, then a running sum of five columns.
        const std::uint8_t* lines[5];
        lines[0] = in - 2 * source_stride;
        for (std::uint32_t k = 1; k < 5; ++k) lines[k] = lines[k - 1] + source_stride;
        auto column = [&](std::uint32_t x) -> std::uint32_t {
            return static_cast<std::uint32_t>(lines[0][x]) + lines[1][x] + lines[2][x] + lines[3][x] + lines[4][x];
        };
        std::uint32_t recent[5];  // column sums x - 2 .. x + 2, by x % 5
        std::uint32_t sum = 0;
        for (std::uint32_t x = 0; x < 5; ++x) sum += recent[x] = column(x);
        destination[row] = in[0];
        destination[row + 1] = in[1];
        for (std::uint32_t x = 2;; ++x) {
            destination[row + x] = static_cast<std::uint8_t>(sum / 25);
            if (x + 3 >= width) break;
            const std::uint32_t incoming = column(x + 3);
            sum = sum - recent[(x + 3) % 5] + incoming;
            recent[(x + 3) % 5] = incoming;
        }
        destination[row + width - 2] = in[width - 2];
        destination[row + width - 1] = in[width - 1];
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

void centre_directions_in_place(std::uint8_t* image, std::uint32_t width, std::uint32_t height) {
    std::ptrdiff_t offsets[DIRECTION_PROBES];
    direction_probe_offsets(offsets, width);
    const std::uint32_t left = (width - QUALITY_SQUARE) / 2;
    const std::uint32_t top = (height - QUALITY_SQUARE) / 2;
    const kernel_table& kernel = kernels();
    // Codes of row j go to bytes 180 j .. 180 j + 179.  Every smoothed pixel
    // still to be read (rows from top + j - 5 on, columns from left - 6)
    // lies beyond them, as top and left are at least PROBE_REACH and a
    // smoothed row is longer than 180; the codes are staged so the kernel
    // never writes over the rows it is reading.
    std::uint8_t codes[QUALITY_SQUARE];
    for (std::uint32_t j = 0; j < QUALITY_SQUARE; ++j) {
        const std::size_t at = static_cast<std::size_t>(top + j) * width + left;
        kernel.direction_codes(image + at, offsets, QUALITY_SQUARE, CLEAR_DIRECTION_SPREAD, codes);
        std::memcpy(image + static_cast<std::size_t>(j) * QUALITY_SQUARE, codes, QUALITY_SQUARE);
    }
}

}  // namespace qv
