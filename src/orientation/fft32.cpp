// Radix-2 decimation-in-time transform of 32 points in integers, with a
// fixed right shift per stage (0, 2, 1, 1, 1: a total of 1/32).
#include "orientation/block_power.h"

namespace qv {

// 1024 cos(2 pi k / 32) and 1024 sin(2 pi k / 32), rounded to nearest.
const std::int32_t FFT32_COS[16] = {1024, 1004, 946,  851,  724,  569,  392,  200,
                                    0,    -200, -392, -569, -724, -851, -946, -1004};
const std::int32_t FFT32_SIN[16] = {0,    200, 392, 569, 724, 851, 946, 1004,
                                    1024, 1004, 946, 851, 724, 569, 392, 200};
const int FFT32_STAGE_SHIFT[5] = {0, 2, 1, 1, 1};  // sizes 2, 4, 8, 16, 32

namespace {

constexpr const std::int32_t* TWIDDLE_COS = FFT32_COS;
constexpr const std::int32_t* TWIDDLE_SIN = FFT32_SIN;
constexpr const int* STAGE_SHIFT = FFT32_STAGE_SHIFT;

// Arithmetic shift (rounding towards minus infinity) written so that it is
// defined for negative values: ~v is non-negative when v is negative.
inline std::int64_t shift_down(std::int64_t v, int s) { return v >= 0 ? v >> s : ~(~v >> s); }

inline int reverse5(int i) { return bit_reversed5(i); }

// In-place transform of bit-reversed data.  The products are formed in
// 64 bits; every value fits in 32 bits, so this only keeps the shifts of
// full products exact and free of overflow.
void transform(std::int32_t re[BLOCK_SIZE], std::int32_t im[BLOCK_SIZE]) {
    int stage = 0;
    for (int n = 2; n <= BLOCK_SIZE; n *= 2, ++stage) {
        const int half = n / 2;
        const int s = STAGE_SHIFT[stage];
        const int step = BLOCK_SIZE / n;
        for (int j = 0; j < BLOCK_SIZE; j += n) {
            for (int k = 0; k < half; ++k) {
                const std::int64_t c = TWIDDLE_COS[k * step];
                const std::int64_t sn = TWIDDLE_SIN[k * step];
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

}  // namespace

void fft32_in_place(std::int32_t re[BLOCK_SIZE], std::int32_t im[BLOCK_SIZE]) { transform(re, im); }

void fft32_real_centred(const std::int32_t input[BLOCK_SIZE], std::int32_t real[SPECTRUM_ROWS],
                        std::int32_t imaginary[SPECTRUM_ROWS]) {
    std::int32_t re[BLOCK_SIZE];
    std::int32_t im[BLOCK_SIZE];
    for (int i = 0; i < BLOCK_SIZE; ++i) {
        re[i] = input[reverse5(i)];
        im[i] = 0;
    }
    transform(re, im);
    for (int m = 0; m < SPECTRUM_ROWS; ++m) {
        const int n = (m + SPECTRUM_CENTRE) % BLOCK_SIZE;
        real[m] = re[n];
        imaginary[m] = im[n];
    }
}

void fft32_complex(const std::int32_t input_real[BLOCK_SIZE],
                   const std::int32_t input_imaginary[BLOCK_SIZE], std::int32_t real[BLOCK_SIZE],
                   std::int32_t imaginary[BLOCK_SIZE]) {
    std::int32_t re[BLOCK_SIZE];
    std::int32_t im[BLOCK_SIZE];
    for (int i = 0; i < BLOCK_SIZE; ++i) {
        re[i] = input_real[reverse5(i)];
        im[i] = input_imaginary[reverse5(i)];
    }
    transform(re, im);
    for (int n = 0; n < BLOCK_SIZE; ++n) {
        real[n] = re[n];
        imaginary[n] = im[n];
    }
}

}  // namespace qv
