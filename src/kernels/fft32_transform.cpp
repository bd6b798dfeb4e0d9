#include "kernels/fft32_transform.h"

namespace qv {

// 1024 cos(2 pi k / 32) and 1024 sin(2 pi k / 32), rounded to nearest.
const std::int32_t FFT32_COS[16] = {1024, 1004, 946,  851,  724,  569,  392,  200,
                                    0,    -200, -392, -569, -724, -851, -946, -1004};
const std::int32_t FFT32_SIN[16] = {0,    200, 392, 569, 724, 851, 946, 1004,
                                    1024, 1004, 946, 851, 724, 569, 392, 200};
const int FFT32_STAGE_SHIFT[5] = {0, 2, 1, 1, 1};  // sizes 2, 4, 8, 16, 32

namespace {

// Arithmetic shift (rounding towards minus infinity) written so that it is
// defined for negative values: ~v is non-negative when v is negative.
inline std::int64_t shift_down(std::int64_t v, int s) { return v >= 0 ? v >> s : ~(~v >> s); }

}  // namespace

// The products are formed in 64 bits; every value fits in 32 bits, so this
// only keeps the shifts of full products exact and free of overflow.
void fft32_in_place(std::int32_t re[FFT32_POINTS], std::int32_t im[FFT32_POINTS]) {
    int stage = 0;
    for (int n = 2; n <= FFT32_POINTS; n *= 2, ++stage) {
        const int half = n / 2;
        const int s = FFT32_STAGE_SHIFT[stage];
        const int step = FFT32_POINTS / n;
        for (int j = 0; j < FFT32_POINTS; j += n) {
            for (int k = 0; k < half; ++k) {
                const std::int64_t c = FFT32_COS[k * step];
                const std::int64_t sn = FFT32_SIN[k * step];
                const int a = j + k;
                const int b = a + half;
                const std::int64_t t_re = shift_down(re[b] * c + im[b] * sn, 10);
                const std::int64_t t_im = shift_down(im[b] * c - re[b] * sn, 10);
                const std::int64_t a_re = re[a];
                const std::int64_t a_im = im[a];
                re[a] = static_cast<std::int32_t>(shift_down(a_re + t_re, s));
                im[a] = static_cast<std::int32_t>(shift_down(a_im + t_im, s));
                re[b] = static_cast<std::int32_t>(shift_down(a_re - t_re, s));
                im[b] = static_cast<std::int32_t>(shift_down(a_im - t_im, s));
            }
        }
    }
}

}  // namespace qv
