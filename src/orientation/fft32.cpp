// The transform's real and complex entries: inputs in bit-reversed order
// for the kernels' in-place transform.
#include "orientation/block_power.h"

namespace qv {

namespace {

inline int reverse5(int i) { return bit_reversed5(i); }

}  // namespace

// Output m comes from bin (m + 16) % 32 of the transform: m = 0 takes bin 16, which is frequency
// -16, m = 15 takes bin 31 (-1), m = 16 takes bin 0 and m = 18 takes bin 2. Bins 3 to 15 are
// dropped.
void fft32_real_centred(const std::int32_t input[BLOCK_SIZE], std::int32_t real[SPECTRUM_ROWS],
                        std::int32_t imaginary[SPECTRUM_ROWS]) {
    std::int32_t re[BLOCK_SIZE];
    std::int32_t im[BLOCK_SIZE];
    for (int i = 0; i < BLOCK_SIZE; ++i) {
        // The in-place transform wants its inputs bit-reversed, so slot 1 takes input 16 and slot
        // 3 takes input 24.
        re[i] = input[reverse5(i)];
        im[i] = 0;
    }
    fft32_in_place(re, im);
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
    // All inputs are copied before any output is written, so the output arrays may be the input
    // arrays.
    for (int i = 0; i < BLOCK_SIZE; ++i) {
        re[i] = input_real[reverse5(i)];
        im[i] = input_imaginary[reverse5(i)];
    }
    fft32_in_place(re, im);
    for (int n = 0; n < BLOCK_SIZE; ++n) {
        real[n] = re[n];
        imaginary[n] = im[n];
    }
}

}  // namespace qv
