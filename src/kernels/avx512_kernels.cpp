// AVX-512 kernel: the tile search counts bits with the processor's own
// 32-bit popcount, sixteen placements at a time.  Its table, otherwise the
// AVX2 one, is a constant in avx2_kernels.cpp.  This file alone is compiled
// for AVX-512 and, like the AVX2 file, uses no inline function of a shared
// header.
#include "kernels/kernel_variants.h"

#if defined(QV_X86_KERNELS)
#include <immintrin.h>

namespace qv {

// A row whose width is no multiple of sixteen ends with its last sixteen
// placements, counted again where they overlap.
void avx512_tile_mismatches(const std::uint32_t* const* rows, std::uint32_t row_count, const std::uint32_t* tile_rows,
                     std::uint32_t columns, std::uint16_t* out) {
    if (columns < 16) {
        avx2_kernel_table()->tile_mismatches(rows, row_count, tile_rows, columns, out);
        return;
    }
    for (std::uint32_t next = 0; next < columns; next += 16) {
        const std::uint32_t c = next + 16 <= columns ? next : columns - 16;
        __m512i n = _mm512_setzero_si512();
        for (std::uint32_t k = 0; k < row_count; ++k) {
            const __m512i x = _mm512_xor_si512(_mm512_loadu_si512(rows[k] + c),
                                               _mm512_set1_epi32(static_cast<std::int32_t>(tile_rows[k])));
            n = _mm512_add_epi32(n, _mm512_popcnt_epi32(x));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c), _mm512_maskz_cvtepi32_epi16(static_cast<__mmask16>(0xFFFF), n));
    }
}

}  // namespace qv

#endif
