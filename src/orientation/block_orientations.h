// The steps of the orientation field: per-block estimates in radians and
// cycles, and their conversion to bytes.
#pragma once
#include <cstdint>

#include "common/result_codes.h"
#include "orientation/block_power.h"
#include "orientation/orientation_field.h"

namespace qv {

// The peak is searched over rows 3..16 and columns 3..28 of the spectrum:
// the half plane of non-positive vertical frequency, two bins in from the
// edges, where a 5 x 5 filter fits.
constexpr int FILTER_FIRST_ROW = 3;
constexpr int FILTER_LAST_ROW = 16;
constexpr int FILTER_FIRST_COLUMN = 3;
constexpr int FILTER_LAST_COLUMN = 28;

// The first position, row by row, where a zero-sum 5 x 5 filter that
// responds to isolated peaks, not to slopes (16 x the centre, minus twice
// its four neighbours, the four at distance two and the four diagonal
// ones), is largest and positive over that region; zero frequency and its
// three neighbours towards negative frequencies count as 0, since they
// carry the block's mean brightness.  *row and *column are -1 when no
// value is positive.  The spectrum's powers must be below 2^25, as every
// block spectrum's are.
void strongest_peak(const block_power& spectrum, int* row, int* column);

// Angle (0..pi) and strength (cycles per 32 pixels, 0 = no estimate) of
// every block, row by row.  QV_ERR_BAD_ARGUMENT when the grid does not fit
// the image.
result block_orientations(const image_bands& image, std::uint32_t width, std::uint32_t height,
                          std::uint32_t cols, std::uint32_t rows, float* angles, float* strengths);
result block_orientations(const std::uint8_t* image, std::uint32_t width, std::uint32_t height,
                          std::uint32_t cols, std::uint32_t rows, float* angles, float* strengths);

// True when a cols x rows grid of blocks fits a width x height image.
bool block_grid_fits(std::uint32_t width, std::uint32_t height, std::uint32_t cols,
                     std::uint32_t rows);

// Angle bytes in 256ths of a half turn, strength bytes on a log scale
// (1 cycle -> 0, 6 cycles -> 255); both wrap to their low eight bits.
void orientation_bytes(std::uint32_t rows, std::uint32_t cols, const float* angles,
                       const float* strengths, std::uint8_t* angle_bytes,
                       std::uint8_t* strength_bytes);

}  // namespace qv
