/* Reset: the data copied from flash, the rest zeroed, then the firmware. */
#include <stdint.h>

#include "firmware.h"

extern uint32_t _data_start, _data_end, _data_load, _bss_start, _bss_end, _stack_top;

void reset_handler(void);
void fault_handler(void);

void reset_handler(void) {
    const uint32_t* from = &_data_load;
    uint32_t* to;
    for (to = &_data_start; to < &_data_end;) *to++ = *from++;
    for (to = &_bss_start; to < &_bss_end;) *to++ = 0;
    firmware_exit(firmware_main());
}

/* Any fault ends the run as a failure. */
void fault_handler(void) { firmware_exit(1); }

/* The initial stack and the handlers of the core exceptions. */
__attribute__((section(".vectors"), used)) static void (*const vectors[16])(void) = {
    (void (*)(void))(uintptr_t)&_stack_top, reset_handler, fault_handler, fault_handler,
};
