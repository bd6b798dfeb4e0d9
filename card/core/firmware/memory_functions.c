/* The memory functions that the compiler may call on its own (the core's
 * zeroed structures become memset): the firmware links no C library. */
#include <stddef.h>
#include <stdint.h>

void* memcpy(void* to, const void* from, size_t n);
void* memset(void* to, int value, size_t n);
int memcmp(const void* a, const void* b, size_t n);

void* memcpy(void* to, const void* from, size_t n) {
    uint8_t* t = (uint8_t*)to;
    const uint8_t* f = (const uint8_t*)from;
    while (n-- > 0) *t++ = *f++;
    return to;
}

void* memset(void* to, int value, size_t n) {
    uint8_t* t = (uint8_t*)to;
    while (n-- > 0) *t++ = (uint8_t)value;
    return to;
}

int memcmp(const void* a, const void* b, size_t n) {
    const uint8_t* p = (const uint8_t*)a;
    const uint8_t* q = (const uint8_t*)b;
    for (; n > 0; --n, ++p, ++q)
        if (*p != *q) return *p < *q ? -1 : 1;
    return 0;
}
