// The variant tables behind the dispatch.  A variant that is not built for
// this processor family returns null.
#pragma once
#include "kernels/kernels.h"

namespace qv {

const kernel_table* scalar_kernel_table();
const kernel_table* sse2_kernel_table();
const kernel_table* avx2_kernel_table();
const kernel_table* avx512_kernel_table();

}  // namespace qv
