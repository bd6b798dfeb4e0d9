#include "orientation/block_power.h"

#include <cstddef>
#include <cstring>

#include "kernels/kernels.h"

namespace qv {

namespace {

constexpr std::int32_t WHITE_FIXED = 255 * 1024;
constexpr std::int32_t USUAL_FADE = 6;

// The faded value of pixel p at d pixels from the block's edge, x 1024:
// the outermost ring is pure white whatever the pixels, and the block
// moves linearly to its own values over `fade` pixels, so that the
// block's edges do not show up as spectral lines.
constexpr std::int32_t faded(std::int32_t p, std::int32_t d, std::int32_t fade) {
    return d >= fade ? p * 1024 : WHITE_FIXED - ((255 - p) * d * 1024) / fade;
}

// Every faded value of the usual fade, looked up instead of divided.
struct fade_levels {
    std::int32_t level[USUAL_FADE][256];
};

constexpr fade_levels make_fade_levels() {
    fade_levels t{};
    for (int d = 0; d < USUAL_FADE; ++d)
        for (int p = 0; p < 256; ++p) t.level[d][p] = faded(p, d, USUAL_FADE);
    return t;
}

constexpr fade_levels USUAL_LEVELS = make_fade_levels();

constexpr int nearer_edge(int i) { return i < BLOCK_SIZE - 1 - i ? i : BLOCK_SIZE - 1 - i; }

// Columns 6..25 of a row whose own distance from the edge is 6 or more.
void unfaded_middle(const std::uint8_t* __restrict pixels, std::int32_t* __restrict out) {
    for (int c = USUAL_FADE; c < BLOCK_SIZE - USUAL_FADE; ++c) out[c] = pixels[c] * 1024;
}

// Row r (0..31) of a block faded by the usual width: only the outer six
// pixels of a row, and the rows of the outer six, are blended.
void usual_faded_row(const std::uint8_t* pixels, int r, std::int32_t out[BLOCK_SIZE]) {
    const int dr = nearer_edge(r);
    const int edge = dr < USUAL_FADE ? dr : USUAL_FADE;  // columns nearer their edge than the row
    for (int c = 0; c < edge; ++c) {
        out[c] = USUAL_LEVELS.level[c][pixels[c]];
        out[BLOCK_SIZE - 1 - c] = USUAL_LEVELS.level[c][pixels[BLOCK_SIZE - 1 - c]];
    }
    if (dr < USUAL_FADE) {
        const std::int32_t* level = USUAL_LEVELS.level[dr];
        for (int c = edge; c < BLOCK_SIZE - edge; ++c) out[c] = level[pixels[c]];
        return;
    }
    unfaded_middle(pixels, out);
}

const std::uint8_t* block_row(const std::uint8_t* image, std::uint32_t width, std::uint32_t x0,
                              std::uint32_t y0, int r) {
    return image + (static_cast<std::size_t>(y0) + static_cast<std::size_t>(r)) * width + x0;
}

}  // namespace

void power_spectrum_direct(const std::int32_t block[BLOCK_SIZE * BLOCK_SIZE], block_power& spectrum,
                           float* total) {
    // Each column, read in the transform's bit-reversed order, then the 19
    // kept rows of their outputs (frequency n of a column is kept row
    // (n + 16) mod 32 when that is below 19).
    std::int32_t work_re[SPECTRUM_ROWS][BLOCK_SIZE];
    std::int32_t work_im[SPECTRUM_ROWS][BLOCK_SIZE];
    for (int c = 0; c < BLOCK_SIZE; ++c) {
        std::int32_t re[BLOCK_SIZE];
        std::int32_t im[BLOCK_SIZE] = {};
        for (int i = 0; i < BLOCK_SIZE; ++i) re[i] = block[bit_reversed5(i) * BLOCK_SIZE + c];
        fft32_in_place(re, im);
        for (int m = 0; m < SPECTRUM_ROWS; ++m) {
            work_re[m][c] = re[(m + SPECTRUM_CENTRE) % BLOCK_SIZE];
            work_im[m][c] = im[(m + SPECTRUM_CENTRE) % BLOCK_SIZE];
        }
    }
    std::int64_t sum = 0;
    for (int r = 0; r < SPECTRUM_ROWS; ++r) {
        std::int32_t re[BLOCK_SIZE];
        std::int32_t im[BLOCK_SIZE];
        for (int i = 0; i < BLOCK_SIZE; ++i) {
            re[i] = work_re[r][bit_reversed5(i)];
            im[i] = work_im[r][bit_reversed5(i)];
        }
        fft32_in_place(re, im);
        for (int n = 0; n < BLOCK_SIZE; ++n) {
            const std::int64_t power =
                (static_cast<std::int64_t>(re[n]) * re[n] + static_cast<std::int64_t>(im[n]) * im[n]) >> 12;
            spectrum[r][n ^ SPECTRUM_CENTRE] = static_cast<std::int32_t>(power);
            sum += power;
        }
    }
    // The sum is below 2^53, so the quotient is exact before the one
    // rounding to single precision.
    *total = static_cast<float>(static_cast<double>(sum) / 256.0);
}

namespace {

// The kernels' eight-lane transform on a block already laid out for it:
// group g holds columns 8g..8g+7, input point i (block row bit_reversed5(i))
// at lanes[g][8 i .. 8 i + 7].  The real parts are overwritten.
constexpr int LANES = 8;
constexpr int GROUPS = BLOCK_SIZE / LANES;
using lane_block = std::int32_t[GROUPS][BLOCK_SIZE * LANES];

// Kept rows r0 .. r0 + Lanes - 1 of the column outputs, one per lane:
// their frequencies n0 .. n0 + Lanes - 1 are consecutive, so column group
// g holds them as a Lanes x 8 tile (row l: frequency n0 + l, lane c mod 8:
// column c), transposed here into input point bit_reversed5(c).  Their
// transforms' powers go to the spectrum, and their sum to *sum.
template <int Lanes>
void row_batch(const lane_block& column_re, const lane_block& column_im, int r0, block_power& spectrum,
               std::int64_t* sum) {
    const kernel_table& kernel = kernels();
    const int n0 = (r0 + SPECTRUM_CENTRE) % BLOCK_SIZE;
    std::int32_t re[BLOCK_SIZE * LANES], im[BLOCK_SIZE * LANES];
    for (int g = 0; g < GROUPS; ++g) {
        const std::int32_t* tile_re = column_re[g] + LANES * n0;
        const std::int32_t* tile_im = column_im[g] + LANES * n0;
        for (int c = 0; c < LANES; ++c) {
            std::int32_t* to_re = re + LANES * bit_reversed5(LANES * g + c);
            std::int32_t* to_im = im + LANES * bit_reversed5(LANES * g + c);
            for (int l = 0; l < Lanes; ++l) {
                to_re[l] = tile_re[LANES * l + c];
                to_im[l] = tile_im[LANES * l + c];
            }
            for (int l = Lanes; l < LANES; ++l) to_re[l] = to_im[l] = 0;
        }
    }
    kernel.fft32_eight(re, im);
    std::int64_t total = 0;
    for (int l = 0; l < Lanes; ++l) {
        std::int32_t* out = spectrum[r0 + l];
        // Frequency n goes to column n + 16, or n - 16 from 16 on.
        for (int n = 0; n < BLOCK_SIZE; ++n) {
            const std::int64_t x = re[LANES * n + l];
            const std::int64_t y = im[LANES * n + l];
            const std::int64_t power = (x * x + y * y) >> 12;
            out[n ^ SPECTRUM_CENTRE] = static_cast<std::int32_t>(power);
            total += power;
        }
    }
    *sum += total;
}

void power_spectrum_by_eights(lane_block& column_re, block_power& spectrum, float* total) {
    const kernel_table& kernel = kernels();
    lane_block column_im;
    std::memset(column_im, 0, sizeof column_im);
    for (int g = 0; g < GROUPS; ++g) kernel.fft32_eight(column_re[g], column_im[g]);
    static_assert(SPECTRUM_ROWS == 2 * LANES + 3, "two full batches and one of three");
    std::int64_t sum = 0;
    row_batch<LANES>(column_re, column_im, 0, spectrum, &sum);
    row_batch<LANES>(column_re, column_im, LANES, spectrum, &sum);
    row_batch<3>(column_re, column_im, 2 * LANES, spectrum, &sum);
    *total = static_cast<float>(static_cast<double>(sum) / 256.0);
}

// The reference kernel gains nothing from the lanes: it runs directly.
bool lanes_pay() { return kernels().fft32_eight != reference_kernels().fft32_eight; }

}  // namespace

void fade_block(const std::uint8_t* image, std::uint32_t width, std::uint32_t x0,
                std::uint32_t y0, std::int32_t fade, std::int32_t block[BLOCK_SIZE * BLOCK_SIZE]) {
    for (int r = 0; r < BLOCK_SIZE; ++r) {
        const std::uint8_t* row = block_row(image, width, x0, y0, r);
        std::int32_t* out = block + r * BLOCK_SIZE;
        if (fade == USUAL_FADE) {
            usual_faded_row(row, r, out);
            continue;
        }
        for (int c = 0; c < BLOCK_SIZE; ++c) {
            const int dr = nearer_edge(r);
            const int dc = nearer_edge(c);
            out[c] = faded(row[c], dc < dr ? dc : dr, fade);
        }
    }
}

void block_spectrum(const std::uint8_t* image, std::uint32_t width, std::uint32_t x0,
                    std::uint32_t y0, std::int32_t fade, block_power& spectrum, float* total) {
    // A faded block lies between its pixels and white, 0 .. 255 x 1024,
    // always inside the lanes' safe range: it is faded straight into
    // their layout.
    if (fade == USUAL_FADE && lanes_pay()) {
        lane_block lanes;
        for (int r = 0; r < BLOCK_SIZE; ++r) {
            std::int32_t row[BLOCK_SIZE];
            usual_faded_row(block_row(image, width, x0, y0, r), r, row);
            const int i = bit_reversed5(r);
            for (int g = 0; g < GROUPS; ++g)
                std::memcpy(lanes[g] + LANES * i, row + LANES * g, sizeof(std::int32_t) * LANES);
        }
        power_spectrum_by_eights(lanes, spectrum, total);
        return;
    }
    std::int32_t block[BLOCK_SIZE * BLOCK_SIZE];
    fade_block(image, width, x0, y0, fade, block);
    if (lanes_pay())
        power_spectrum_2d(block, spectrum, total);
    else
        power_spectrum_direct(block, spectrum, total);
}

void power_spectrum_2d(const std::int32_t block[BLOCK_SIZE * BLOCK_SIZE], block_power& spectrum,
                       float* total) {
    std::int32_t lowest = block[0], highest = block[0];
    for (int i = 1; i < BLOCK_SIZE * BLOCK_SIZE; ++i) {
        lowest = block[i] < lowest ? block[i] : lowest;
        highest = block[i] > highest ? block[i] : highest;
    }
    const bool lane_safe = lowest >= -FFT32_LANE_SAFE_INPUT && highest <= FFT32_LANE_SAFE_INPUT;
    if (!lane_safe || !lanes_pay()) {
        power_spectrum_direct(block, spectrum, total);
        return;
    }
    lane_block lanes;
    for (int r = 0; r < BLOCK_SIZE; ++r)
        for (int g = 0; g < GROUPS; ++g)
            std::memcpy(lanes[g] + LANES * bit_reversed5(r), block + r * BLOCK_SIZE + LANES * g,
                        sizeof(std::int32_t) * LANES);
    power_spectrum_by_eights(lanes, spectrum, total);
}

}  // namespace qv
