// The 32-point fixed-point transform of the orientation field: radix 2,
// decimation in time, a fixed right shift per stage (0, 2, 1, 1, 1: a total
// of 1/32).  The reference kernel runs it lane by lane and the vector
// kernels share its constants.  Every shift is part of the result.
#pragma once
#include <cstdint>

namespace qv {

constexpr int FFT32_POINTS = 32;

// 1024 cos and sin of 2 pi k / 32, and the right shift of each stage
// (sizes 2, 4, 8, 16, 32).
extern const std::int32_t FFT32_COS[16];
extern const std::int32_t FFT32_SIN[16];
extern const int FFT32_STAGE_SHIFT[5];

// Inputs within this magnitude (windowed blocks are 0 .. 255 x 1024) keep
// every sum and product of the column transforms and of the row transforms
// of their outputs within 32 bits (the stages grow values at most 1.76
// times, products stay below 2^30), so that they can run eight at a time in
// 32-bit lanes.
constexpr std::int32_t FFT32_LANE_SAFE_INPUT = 1 << 18;

// In place on 32 complex values given in bit-reversed order (index i holds
// input i with its five bits reversed).
void fft32_in_place(std::int32_t re[FFT32_POINTS], std::int32_t im[FFT32_POINTS]);

}  // namespace qv
