#include "kernels/fft32_transform.h"

namespace qv {

// 1024 cos(2 pi k / 32) and 1024 sin(2 pi k / 32), rounded to nearest.
const std::int32_t FFT32_COS[16] = {1024, 1004, 946,  851,  724,  569,  392,  200,
                                    0,    -200, -392, -569, -724, -851, -946, -1004};
const std::int32_t FFT32_SIN[16] = {0,    200, 392, 569, 724, 851, 946, 1004,
                                    1024, 1004, 946, 851, 724, 569, 392, 200};
namespace {
constexpr int STAGE_SHIFTS[5] = {0, 2, 1, 1, 1};  // sizes 2, 4, 8, 16, 32
}  // namespace
const int FFT32_STAGE_SHIFT[5] = {STAGE_SHIFTS[0], STAGE_SHIFTS[1], STAGE_SHIFTS[2], STAGE_SHIFTS[3],
                                  STAGE_SHIFTS[4]};

namespace {

// Arithmetic shift (rounding towards minus infinity) written so that it is
// defined for negative values: ~v is non-negative when v is negative.
inline std::int64_t shift_down(std::int64_t v, int s) { return v >= 0 ? v >> s : ~(~v >> s); }

// Points a and b become a + t and a - t, shifted right by s.
inline void combine(std::int32_t* re, std::int32_t* im, int a, int b, std::int64_t t_re, std::int64_t t_im, int s) {
    const std::int64_t a_re = re[a];
    const std::int64_t a_im = im[a];
    re[a] = static_cast<std::int32_t>(shift_down(a_re + t_re, s));
    im[a] = static_cast<std::int32_t>(shift_down(a_im + t_im, s));
    re[b] = static_cast<std::int32_t>(shift_down(a_re - t_re, s));
    im[b] = static_cast<std::int32_t>(shift_down(a_im - t_im, s));
}

// One butterfly of points a and b with the twiddle (c, sn) / 1024.
inline void butterfly(std::int32_t* re, std::int32_t* im, int a, int b, std::int64_t c, std::int64_t sn, int s) {
    combine(re, im, a, b, shift_down(re[b] * c + im[b] * sn, 10), shift_down(im[b] * c - re[b] * sn, 10), s);
}

// The same butterfly for the twiddles 1 and -i, whose products are whole
// multiples of 1024: (re, im) and (im, -re) come out of the shift exactly,
// so no product is formed.
inline void butterfly_by_one(std::int32_t* re, std::int32_t* im, int a, int b, int s) {
    combine(re, im, a, b, re[b], im[b], s);
}

inline void butterfly_by_minus_i(std::int32_t* re, std::int32_t* im, int a, int b, int s) {
    combine(re, im, a, b, im[b], -static_cast<std::int64_t>(re[b]), s);
}

// One stage of size N with right shift S.  In each group the first
// butterfly (twiddle 1) and, from size 4 on, the middle one (twiddle -i)
// need no product: 46 of the 80.  The sizes are constants so that the
// compiler can lay every index out in advance.
template <int N, int S>
void transform_stage(std::int32_t* re, std::int32_t* im) {
    constexpr int half = N / 2, quarter = half / 2, step = FFT32_POINTS / N;
    for (int j = 0; j < FFT32_POINTS; j += N) {
        butterfly_by_one(re, im, j, j + half, S);
        if constexpr (quarter != 0) {
            butterfly_by_minus_i(re, im, j + quarter, j + quarter + half, S);
            for (int k = 1; k < quarter; ++k) {
                butterfly(re, im, j + k, j + k + half, FFT32_COS[k * step], FFT32_SIN[k * step], S);
                butterfly(re, im, j + k + quarter, j + k + quarter + half, FFT32_COS[(k + quarter) * step],
                          FFT32_SIN[(k + quarter) * step], S);
            }
        }
    }
}

}  // namespace

// The products are formed in 64 bits; every value fits in 32 bits, so this
// only keeps the shifts of full products exact and free of overflow.
void fft32_in_place(std::int32_t re[FFT32_POINTS], std::int32_t im[FFT32_POINTS]) {
    transform_stage<2, STAGE_SHIFTS[0]>(re, im);
    transform_stage<4, STAGE_SHIFTS[1]>(re, im);
    transform_stage<8, STAGE_SHIFTS[2]>(re, im);
    transform_stage<16, STAGE_SHIFTS[3]>(re, im);
    transform_stage<32, STAGE_SHIFTS[4]>(re, im);
}

}  // namespace qv
