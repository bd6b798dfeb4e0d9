/* Semihosting: the BKPT 0xAB trap with the operation in r0 and a block of
 * arguments in r1, answered by the emulator. */
#include "firmware.h"

#define SYS_OPEN 0x01u
#define SYS_CLOSE 0x02u
#define SYS_WRITE 0x05u
#define SYS_READ 0x06u
#define SYS_EXIT 0x18u
/* The exit reasons the emulator turns into status 0 and 1. */
#define APPLICATION_EXIT 0x20026u
#define RUNTIME_ERROR 0x20023u

static uint32_t semihost(uint32_t operation, const void* arguments) {
    register uint32_t r0 __asm__("r0") = operation;
    register const void* r1 __asm__("r1") = arguments;
    __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

static uint32_t length_of(const char* s) {
    uint32_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

int32_t host_open(const char* name, uint32_t mode) {
    const uint32_t arguments[3] = {(uint32_t)name, mode, length_of(name)};
    return (int32_t)semihost(SYS_OPEN, arguments);
}

uint32_t host_read(int32_t handle, void* buffer, uint32_t length) {
    const uint32_t arguments[3] = {(uint32_t)handle, (uint32_t)buffer, length};
    return length - semihost(SYS_READ, arguments);
}

uint32_t host_write(int32_t handle, const void* buffer, uint32_t length) {
    const uint32_t arguments[3] = {(uint32_t)handle, (uint32_t)buffer, length};
    return length - semihost(SYS_WRITE, arguments);
}

void host_close(int32_t handle) {
    const uint32_t arguments[1] = {(uint32_t)handle};
    semihost(SYS_CLOSE, arguments);
}

void firmware_exit(int status) {
    semihost(SYS_EXIT, (const void*)(status == 0 ? APPLICATION_EXIT : RUNTIME_ERROR));
    for (;;) {
    }
}
