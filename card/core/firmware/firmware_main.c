/* Runs the card core on every test vector of vectors.bin (in the
 * emulator's working folder) and writes, per vector, the decision to
 * results.txt ("code score kind") and its cost to costs.txt ("kind ticks
 * stack-bytes").  Ticks are SysTick counts of the processor clock, which
 * under the emulator's instruction counting advance with the instructions
 * run; the first line of costs.txt calibrates them ("calibration TICKS
 * INSTRUCTIONS" of a loop of known length).  The stack below the caller is
 * painted before every comparison and searched afterwards. */
#include "card_core.h"
#include "firmware.h"

#define SYST_CSR (*(volatile uint32_t*)0xE000E010u)
#define SYST_RVR (*(volatile uint32_t*)0xE000E014u)
#define SYST_CVR (*(volatile uint32_t*)0xE000E018u)
#define SYST_ENABLE_PROCESSOR_CLOCK 5u
#define SYST_MASK 0xFFFFFFu

#define STACK_PAINT 0xC0DEFACEu
/* Two instructions per round: subtract, branch. */
#define CALIBRATION_ROUNDS 100000u

extern uint32_t _stack_limit;

static uint8_t template_buffer[CARD_CORE_TEMPLATE_BUFFER];
static uint8_t data_buffer[CARD_CORE_DATA_BUFFER];

static uint32_t ticks_now(void) { return SYST_CVR; }
static uint32_t ticks_since(uint32_t start) { return (start - SYST_CVR) & SYST_MASK; }

static uint32_t stack_pointer(void) {
    uint32_t sp;
    __asm__ volatile("mov %0, sp" : "=r"(sp));
    return sp;
}

/* Paints the free stack below the current stack pointer.  Inlined, so
 * that nothing of the painter itself lies below it. */
static inline __attribute__((always_inline)) void paint_stack(uint32_t below) {
    uint32_t* p = &_stack_limit;
    while ((uint32_t)p < below) *p++ = STACK_PAINT;
}

/* Bytes below `top` that were written since the paint. */
static uint32_t stack_used(uint32_t top) {
    const uint32_t* p = &_stack_limit;
    while ((uint32_t)p < top && *p == STACK_PAINT) ++p;
    return top - (uint32_t)p;
}

__attribute__((noinline)) static void calibration_loop(uint32_t rounds) {
    register uint32_t r0 __asm__("r0") = rounds;
    __asm__ volatile("1: sub %0, #1\n\tbne 1b" : "+l"(r0) : : "cc");
}

/* A line of decimal numbers, each followed by a space or the newline. */
struct line {
    char text[64];
    uint32_t length;
};

static void put_number(struct line* l, int32_t value, char after) {
    char digits[12];
    uint32_t n = 0, v = value < 0 ? (uint32_t)0 - (uint32_t)value : (uint32_t)value;
    if (value < 0) l->text[l->length++] = '-';
    do {
        digits[n++] = (char)('0' + v % 10u);
        v /= 10u;
    } while (v != 0u);
    while (n > 0) l->text[l->length++] = digits[--n];
    l->text[l->length++] = after;
}

static int write_line(int32_t handle, struct line* l) {
    const int ok = host_write(handle, l->text, l->length) == l->length;
    l->length = 0;
    return ok;
}

static int read_u32(int32_t handle, uint32_t* value) {
    uint8_t b[4];
    if (host_read(handle, b, 4) != 4u) return 0;
    *value = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
    return 1;
}

int firmware_main(void) {
    const int32_t vectors = host_open("vectors.bin", HOST_READ_BINARY);
    const int32_t results = host_open("results.txt", HOST_WRITE_TEXT);
    const int32_t costs = host_open("costs.txt", HOST_WRITE_TEXT);
    struct line l = {{0}, 0};
    uint32_t magic, count, i, start;
    if (vectors < 0 || results < 0 || costs < 0) return 1;
    if (!read_u32(vectors, &magic) || magic != 0x56435651u || !read_u32(vectors, &count)) return 1;

    SYST_RVR = SYST_MASK;
    SYST_CVR = 0;
    SYST_CSR = SYST_ENABLE_PROCESSOR_CLOCK;
    start = ticks_now();
    calibration_loop(CALIBRATION_ROUNDS);
    for (const char* s = "calibration "; *s != 0; ++s) l.text[l.length++] = *s;
    put_number(&l, (int32_t)ticks_since(start), ' ');
    put_number(&l, (int32_t)(2u * CALIBRATION_ROUNDS), '\n');
    if (!write_line(costs, &l)) return 1;

    for (i = 0; i < count; ++i) {
        uint32_t template_length, data_length, ticks, top;
        struct card_core_decision decision;
        if (!read_u32(vectors, &template_length) || !read_u32(vectors, &data_length)) return 1;
        if (template_length > CARD_CORE_TEMPLATE_BUFFER || data_length > CARD_CORE_DATA_BUFFER) return 1;
        if (host_read(vectors, template_buffer, template_length) != template_length ||
            host_read(vectors, data_buffer, data_length) != data_length)
            return 1;
        top = stack_pointer();
        paint_stack(top);
        start = ticks_now();
        card_core_compare(template_buffer, template_length, data_buffer, data_length, &decision);
        ticks = ticks_since(start);
        put_number(&l, decision.code, ' ');
        put_number(&l, decision.score, ' ');
        put_number(&l, decision.kind, '\n');
        if (!write_line(results, &l)) return 1;
        put_number(&l, decision.kind, ' ');
        put_number(&l, (int32_t)ticks, ' ');
        put_number(&l, (int32_t)stack_used(top), '\n');
        if (!write_line(costs, &l)) return 1;
    }
    host_close(vectors);
    host_close(results);
    host_close(costs);
    return 0;
}
