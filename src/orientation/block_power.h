// Fixed-point power spectrum of one 32 x 32 pixel block.  Every shift of
// the transforms is part of the result: the card compares bytes derived
// from these numbers, so this arithmetic must not be "improved".
#pragma once
#include <cstdint>

#include "kernels/fft32_transform.h"

namespace qv {

constexpr int BLOCK_SIZE = FFT32_POINTS;
// Vertical frequencies -16..+2 are kept; the rest mirror them for real input.
constexpr int SPECTRUM_ROWS = 19;
constexpr int SPECTRUM_COLUMNS = 32;
// Row and column of zero frequency in the spectrum.
constexpr int SPECTRUM_CENTRE = 16;

// spectrum[r][m]: power at vertical frequency r - 16, horizontal m - 16.
using block_power = std::int32_t[SPECTRUM_ROWS][SPECTRUM_COLUMNS];

// Blends the border of the block at (x0, y0) into white over `fade`
// pixels (0 < fade < 16) and computes its spectrum and total (the sum of
// all entries / 256).  The block must lie inside the image.
void block_spectrum(const std::uint8_t* image, std::uint32_t width, std::uint32_t x0,
                    std::uint32_t y0, std::int32_t fade, block_power& spectrum, float* total);

// The windowed block alone: pixels x 1024, the border blended into white.
void fade_block(const std::uint8_t* image, std::uint32_t width, std::uint32_t x0,
                std::uint32_t y0, std::int32_t fade, std::int32_t block[BLOCK_SIZE * BLOCK_SIZE]);

// Two-dimensional transform and power of a windowed block (values are
// pixels x 1024, row after row).
void power_spectrum_2d(const std::int32_t block[BLOCK_SIZE * BLOCK_SIZE], block_power& spectrum,
                       float* total);

// The same by the plain transforms, column by column and then row by row,
// on any input: what the lane-wise path must reproduce.
void power_spectrum_direct(const std::int32_t block[BLOCK_SIZE * BLOCK_SIZE], block_power& spectrum,
                           float* total);

// 32 real inputs; index m of the outputs holds frequency m - 16, m = 0..18.
void fft32_real_centred(const std::int32_t input[BLOCK_SIZE], std::int32_t real[SPECTRUM_ROWS],
                        std::int32_t imaginary[SPECTRUM_ROWS]);

// 32 complex inputs to 32 outputs in natural order (index n: frequency n,
// or n - 32 from 16 on).  The result is the transform divided by 32.
void fft32_complex(const std::int32_t input_real[BLOCK_SIZE],
                   const std::int32_t input_imaginary[BLOCK_SIZE], std::int32_t real[BLOCK_SIZE],
                   std::int32_t imaginary[BLOCK_SIZE]);

// The transform behind both is fft32_in_place (kernels/fft32_transform.h),
// on inputs in bit-reversed order: index i holds input bit_reversed5(i).
inline int bit_reversed5(int i) {
    return ((i & 1) << 4) | ((i & 2) << 2) | (i & 4) | ((i & 8) >> 2) | ((i & 16) >> 4);
}

}  // namespace qv
