// The eight oriented 7 x 7 ridge filters and their thresholds, indexed by
// block direction code.  The positive centre band of each kernel runs along
// the ridges, perpendicular to the direction of its code.
#pragma once
#include <cstdint>

namespace qv {

constexpr std::int32_t RIDGE_KERNEL_SIZE = 7;
constexpr std::int32_t RIDGE_KERNEL_HALF = 3;

// RIDGE_KERNELS[code][row][column]; the response at (x, y) is the sum of
// kernel[r][s] x pixel(x + s - 3, y + r - 3).  A pixel is ridge when its
// response exceeds the threshold of its code (RIDGE_THRESHOLDS).  Constants
// here, so that the kernels can unroll their taps when they are compiled.
inline constexpr std::int16_t RIDGE_KERNELS[8][RIDGE_KERNEL_SIZE][RIDGE_KERNEL_SIZE] = {
    {  // code 0
        { -64,    0,   37,   53,   37,    0,  -64},
        {-162,    0,   95,  134,   95,    0, -162},
        {-230,    0,  135,  190,  135,    0, -230},
        {-254,    0,  149,  212,  149,    0, -254},
        {-230,    0,  135,  190,  135,    0, -230},
        {-162,    0,   95,  134,   95,    0, -162},
        { -64,    0,   37,   53,   37,    0,  -64},
    },
    {  // code 1
        {  17,   44,   49,   37,  -31, -154, -189},
        {   4,   41,  100,  121,   47, -118, -235},
        { -48,   58,  142,  173,   84,  -71, -243},
        {-143,   41,  161,  226,  161,   41, -143},
        {-243,  -71,   84,  173,  142,   58,  -48},
        {-235, -118,   47,  121,  100,   41,    4},
        {-189, -154,  -31,   37,   49,   44,   17},
    },
    {  // code 2
        {   0,   44,   31,  -31, -136, -245,    0},
        {  44,   66,   88,   64,  -78, -199, -245},
        {  31,   88,  151,  162,   82,  -78, -136},
        { -31,   64,  162,  204,  162,   64,  -31},
        {-136,  -78,   82,  162,  151,   88,   31},
        {-245, -199,  -78,   64,   88,   66,   44},
        {   0, -245, -136,  -31,   31,   44,    0},
    },
    {  // code 3
        {  17,    4,  -48, -143, -243, -235, -189},
        {  44,   41,   58,   41,  -71, -118, -154},
        {  49,  100,  142,  161,   84,   47,  -31},
        {  37,  121,  173,  226,  173,  121,   37},
        { -31,   47,   84,  161,  142,  100,   49},
        {-154, -118,  -71,   41,   58,   41,   44},
        {-189, -235, -243, -143,  -48,    4,   17},
    },
    {  // code 4
        { -64, -162, -230, -254, -230, -162,  -64},
        {   0,    0,    0,    0,    0,    0,    0},
        {  37,   95,  135,  149,  135,   95,   37},
        {  53,  134,  190,  212,  190,  134,   53},
        {  37,   95,  135,  149,  135,   95,   37},
        {   0,    0,    0,    0,    0,    0,    0},
        { -64, -162, -230, -254, -230, -162,  -64},
    },
    {  // code 5
        {-189, -235, -243, -143,  -48,    4,   17},
        {-154, -118,  -71,   41,   58,   41,   44},
        { -31,   47,   84,  161,  142,  100,   49},
        {  37,  121,  173,  226,  173,  121,   37},
        {  49,  100,  142,  161,   84,   47,  -31},
        {  44,   41,   58,   41,  -71, -118, -154},
        {  17,    4,  -48, -143, -243, -235, -189},
    },
    {  // code 6
        {   0, -245, -136,  -31,   31,   44,    0},
        {-245, -199,  -78,   64,   88,   66,   44},
        {-136,  -78,   82,  162,  151,   88,   31},
        { -31,   64,  162,  204,  162,   64,  -31},
        {  31,   88,  151,  162,   82,  -78, -136},
        {  44,   66,   88,   64,  -78, -199, -245},
        {   0,   44,   31,  -31, -136, -245,    0},
    },
    {  // code 7
        {-189, -154,  -31,   37,   49,   44,   17},
        {-235, -118,   47,  121,  100,   41,    4},
        {-243,  -71,   84,  173,  142,   58,  -48},
        {-143,   41,  161,  226,  161,   41, -143},
        { -48,   58,  142,  173,   84,  -71, -243},
        {   4,   41,  100,  121,   47, -118, -235},
        {  17,   44,   49,   37,  -31, -154, -189},
    },
};

// Axis directions, diagonals and the codes between them have their own
// threshold.
inline constexpr std::int32_t RIDGE_THRESHOLDS[8] = {2332, 2464, 2358, 2464, 2332, 2464, 2358, 2464};

// The non-zero taps of a point-symmetric kernel (kernel[r][s] ==
// kernel[6 - r][6 - s]) up to its centre, in row-major order: the response
// is centre x pixel(x, y) plus, for each tap, weight x (pixel(x + column -
// 3, y + row - 3) + pixel(x + 3 - column, y + 3 - row)).  Worked out when
// the program is compiled, so that no call pays for it.
constexpr std::int32_t RIDGE_FOLDED_TAPS = RIDGE_KERNEL_HALF * RIDGE_KERNEL_SIZE + RIDGE_KERNEL_HALF;
struct ridge_folded_kernel {
    bool symmetric;  // false: the taps below are empty, use the whole kernel
    std::int16_t centre;
    std::int32_t count;
    std::int16_t weight[RIDGE_FOLDED_TAPS];
    std::int8_t row[RIDGE_FOLDED_TAPS];
    std::int8_t column[RIDGE_FOLDED_TAPS];
};

// Evaluated only in constant expressions (RIDGE_FOLDED below), so that no
// variant's compiled copy of it exists to stand in for another's.
constexpr ridge_folded_kernel fold_ridge_kernel(std::int32_t code) {
    ridge_folded_kernel f{};
    const auto& k = RIDGE_KERNELS[code];
    constexpr std::int32_t last = RIDGE_KERNEL_SIZE - 1;
    f.symmetric = true;
    for (std::int32_t r = 0; r < RIDGE_KERNEL_SIZE; ++r)
        for (std::int32_t c = 0; c < RIDGE_KERNEL_SIZE; ++c)
            if (k[r][c] != k[last - r][last - c]) f.symmetric = false;
    if (!f.symmetric) return f;
    for (std::int32_t t = 0; t < RIDGE_FOLDED_TAPS; ++t) {
        const std::int32_t r = t / RIDGE_KERNEL_SIZE, c = t % RIDGE_KERNEL_SIZE;
        if (k[r][c] == 0) continue;
        f.weight[f.count] = k[r][c];
        f.row[f.count] = static_cast<std::int8_t>(r);
        f.column[f.count] = static_cast<std::int8_t>(c);
        ++f.count;
    }
    f.centre = k[RIDGE_KERNEL_HALF][RIDGE_KERNEL_HALF];
    return f;
}

inline constexpr ridge_folded_kernel RIDGE_FOLDED[8] = {
    fold_ridge_kernel(0), fold_ridge_kernel(1), fold_ridge_kernel(2), fold_ridge_kernel(3),
    fold_ridge_kernel(4), fold_ridge_kernel(5), fold_ridge_kernel(6), fold_ridge_kernel(7)};

}  // namespace qv
