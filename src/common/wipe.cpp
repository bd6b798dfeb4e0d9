#include "common/wipe.h"

#include <cstring>

namespace qv {

void secure_wipe(void* p, std::size_t n) {
    if (p == nullptr || n == 0) return;
#if defined(__GNUC__) || defined(__clang__)
    std::memset(p, 0, n);
    // The empty asm claims to read the memory, so the stores must happen.
    __asm__ __volatile__("" : : "r"(p) : "memory");
#else
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n-- != 0) *v++ = 0;
#endif
}

}  // namespace qv
