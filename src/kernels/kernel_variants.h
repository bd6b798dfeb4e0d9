// The variant tables behind the dispatch.  A variant that is not built for
// this processor family returns null.
#pragma once
#include "kernels/kernels.h"

namespace qv {

const kernel_table* scalar_kernel_table();
const kernel_table* sse2_kernel_table();
const kernel_table* avx2_kernel_table();
const kernel_table* avx512_kernel_table();
const kernel_table* neon_kernel_table();

// The one kernel of its own that the AVX-512 table has (avx512_kernels.cpp).
void avx512_tile_mismatches(const std::uint32_t* const* rows, std::uint32_t row_count,
                            const std::uint32_t* tile_rows, std::uint32_t columns, std::uint16_t* out);

}  // namespace qv
