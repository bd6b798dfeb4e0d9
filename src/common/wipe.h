// A wipe that the optimiser cannot drop even when the buffer is freed next.
#pragma once
#include <cstddef>

namespace qv {
void secure_wipe(void* p, std::size_t n);
}
