/* The firmware that runs the card core on test vectors: files through the
 * debugger's semihosting, the instruction count from SysTick. */
#ifndef QVMOC_CARD_FIRMWARE_H
#define QVMOC_CARD_FIRMWARE_H

#include <stdint.h>

int firmware_main(void);
void firmware_exit(int status) __attribute__((noreturn));

/* Semihosting files: a handle, or -1. */
int32_t host_open(const char* name, uint32_t mode);
/* Bytes read or written; the whole count unless the file ends or fails. */
uint32_t host_read(int32_t handle, void* buffer, uint32_t length);
uint32_t host_write(int32_t handle, const void* buffer, uint32_t length);
void host_close(int32_t handle);

#define HOST_READ_BINARY 1u
#define HOST_WRITE_TEXT 4u

#endif
