#include "orientation/block_power.h"

#include <cstddef>

#include "kernels/kernels.h"

namespace qv {

namespace {

constexpr std::int32_t WHITE_FIXED = 255 * 1024;

}  // namespace

namespace {

// The fade with its length known when compiling (a division by a constant).
template <typename Fade>
void fade_block_by(const std::uint8_t* image, std::uint32_t width, std::uint32_t x0, std::uint32_t y0, Fade fade,
                   std::int32_t block[BLOCK_SIZE * BLOCK_SIZE]) {
    // The outermost ring is pure white whatever the pixels, and the block
    // moves linearly to its own values over `fade` pixels, so the block's
    // edges do not show up as spectral lines.
    for (int r = 0; r < BLOCK_SIZE; ++r) {
        const std::uint8_t* row = image + (static_cast<std::size_t>(y0) + static_cast<std::size_t>(r)) * width + x0;
        for (int c = 0; c < BLOCK_SIZE; ++c) {
            int d = r < c ? r : c;
            if (BLOCK_SIZE - 1 - r < d) d = BLOCK_SIZE - 1 - r;
            if (BLOCK_SIZE - 1 - c < d) d = BLOCK_SIZE - 1 - c;
            const std::int32_t p = row[c];
            block[r * BLOCK_SIZE + c] =
                d >= fade() ? p * 1024 : WHITE_FIXED - ((255 - p) * d * 1024) / fade();
        }
    }
}

constexpr std::int32_t USUAL_FADE = 6;

}  // namespace

void fade_block(const std::uint8_t* image, std::uint32_t width, std::uint32_t x0,
                std::uint32_t y0, std::int32_t fade, std::int32_t block[BLOCK_SIZE * BLOCK_SIZE]) {
    if (fade == USUAL_FADE)
        fade_block_by(image, width, x0, y0, [] { return USUAL_FADE; }, block);
    else
        fade_block_by(image, width, x0, y0, [fade] { return fade; }, block);
}

void block_spectrum(const std::uint8_t* image, std::uint32_t width, std::uint32_t x0,
                    std::uint32_t y0, std::int32_t fade, block_power& spectrum, float* total) {
    std::int32_t block[BLOCK_SIZE * BLOCK_SIZE];
    fade_block(image, width, x0, y0, fade, block);
    power_spectrum_2d(block, spectrum, total);
}

namespace {

// Columns eight at a time, then rows eight at a time, through the kernels.
void power_spectrum_by_eights(const std::int32_t block[BLOCK_SIZE * BLOCK_SIZE], block_power& spectrum,
                              float* total) {
    const kernel_table& kernel = kernels();
    std::int32_t work_re[SPECTRUM_ROWS][BLOCK_SIZE];
    std::int32_t work_im[SPECTRUM_ROWS][BLOCK_SIZE];
    std::int32_t re[BLOCK_SIZE * 8], im[BLOCK_SIZE * 8];
    for (int c0 = 0; c0 < BLOCK_SIZE; c0 += 8) {
        for (int i = 0; i < BLOCK_SIZE; ++i)
            for (int l = 0; l < 8; ++l) {
                re[8 * i + l] = block[bit_reversed5(i) * BLOCK_SIZE + c0 + l];
                im[8 * i + l] = 0;
            }
        kernel.fft32_eight(re, im);
        for (int m = 0; m < SPECTRUM_ROWS; ++m) {
            const int n = (m + SPECTRUM_CENTRE) % BLOCK_SIZE;
            for (int l = 0; l < 8; ++l) {
                work_re[m][c0 + l] = re[8 * n + l];
                work_im[m][c0 + l] = im[8 * n + l];
            }
        }
    }
    std::int64_t sum = 0;
    for (int r0 = 0; r0 < SPECTRUM_ROWS; r0 += 8) {
        const int lanes = SPECTRUM_ROWS - r0 < 8 ? SPECTRUM_ROWS - r0 : 8;
        for (int i = 0; i < BLOCK_SIZE; ++i)
            for (int l = 0; l < 8; ++l) {
                re[8 * i + l] = l < lanes ? work_re[r0 + l][bit_reversed5(i)] : 0;
                im[8 * i + l] = l < lanes ? work_im[r0 + l][bit_reversed5(i)] : 0;
            }
        kernel.fft32_eight(re, im);
        for (int l = 0; l < lanes; ++l)
            for (int n = 0; n < BLOCK_SIZE; ++n) {
                const std::int64_t power = (static_cast<std::int64_t>(re[8 * n + l]) * re[8 * n + l] +
                                            static_cast<std::int64_t>(im[8 * n + l]) * im[8 * n + l]) >>
                                           12;
                spectrum[r0 + l][(n + SPECTRUM_CENTRE) % BLOCK_SIZE] = static_cast<std::int32_t>(power);
                sum += power;
            }
    }
    *total = static_cast<float>(static_cast<double>(sum) / 256.0);
}

}  // namespace

void power_spectrum_2d(const std::int32_t block[BLOCK_SIZE * BLOCK_SIZE], block_power& spectrum,
                       float* total) {
    std::int32_t lowest = block[0], highest = block[0];
    for (int i = 1; i < BLOCK_SIZE * BLOCK_SIZE; ++i) {
        lowest = block[i] < lowest ? block[i] : lowest;
        highest = block[i] > highest ? block[i] : highest;
    }
    const bool lane_safe = lowest >= -FFT32_LANE_SAFE_INPUT && highest <= FFT32_LANE_SAFE_INPUT;
    // The reference kernel gains nothing from the lanes: it runs directly.
    if (lane_safe && kernels().fft32_eight != reference_kernels().fft32_eight) {
        power_spectrum_by_eights(block, spectrum, total);
        return;
    }
    std::int32_t work_re[SPECTRUM_ROWS][BLOCK_SIZE];
    std::int32_t work_im[SPECTRUM_ROWS][BLOCK_SIZE];
    for (int c = 0; c < BLOCK_SIZE; ++c) {
        std::int32_t column[BLOCK_SIZE];
        for (int r = 0; r < BLOCK_SIZE; ++r) column[r] = block[r * BLOCK_SIZE + c];
        std::int32_t re[SPECTRUM_ROWS];
        std::int32_t im[SPECTRUM_ROWS];
        fft32_real_centred(column, re, im);
        for (int r = 0; r < SPECTRUM_ROWS; ++r) {
            work_re[r][c] = re[r];
            work_im[r][c] = im[r];
        }
    }
    std::int64_t sum = 0;
    for (int r = 0; r < SPECTRUM_ROWS; ++r) {
        std::int32_t re[BLOCK_SIZE];
        std::int32_t im[BLOCK_SIZE];
        fft32_complex(work_re[r], work_im[r], re, im);
        for (int n = 0; n < BLOCK_SIZE; ++n) {
            const std::int64_t power =
                (static_cast<std::int64_t>(re[n]) * re[n] + static_cast<std::int64_t>(im[n]) * im[n]) >> 12;
            spectrum[r][(n + SPECTRUM_CENTRE) % BLOCK_SIZE] = static_cast<std::int32_t>(power);
            sum += power;
        }
    }
    // The sum is below 2^53, so the quotient is exact before the one
    // rounding to single precision.
    *total = static_cast<float>(static_cast<double>(sum) / 256.0);
}

}  // namespace qv
