/* BER-TLV sequences as the orientation form and the choice of comparison
 * read them.  Every step compares with the bytes that remain, so no
 * position beyond the buffer is ever formed, whatever the length bytes say. */
#include "core_parts.h"

/* Reads the element at *at (before size); advances *at past it. */
static int32_t read_element(const uint8_t* buffer, uint32_t size, uint32_t* at, struct core_element* e) {
    uint32_t p = *at;
    uint32_t tag, first, length = 0, i;
    if (p >= size) return CARD_CORE_NO_DATA;
    tag = buffer[p++];
    if ((tag & 0x1Fu) == 0x1Fu) {
        if (p >= size) return CARD_CORE_MALFORMED;
        tag = tag * 256u + buffer[p++];
    }
    if (p >= size) return CARD_CORE_MALFORMED;
    first = buffer[p++];
    if (first < 0x80u) {
        length = first;
    } else if (first >= 0x84u) {
        return CARD_CORE_MALFORMED;
    } else {
        for (i = 0; i < first - 0x80u; ++i) {
            if (p >= size) return CARD_CORE_MALFORMED;
            length = length * 256u + buffer[p++];
        }
    }
    if (size - p < length) return CARD_CORE_MALFORMED;
    e->tag = tag;
    e->length = length;
    e->value = buffer + p;
    *at = p + length;
    return CARD_CORE_OK;
}

int32_t core_read_elements(const uint8_t* buffer, uint32_t size, uint32_t count, struct core_element* out) {
    uint32_t at = 0, n;
    if (buffer == 0) return CARD_CORE_BAD_ARGUMENT;
    for (n = 0; n < count; ++n) {
        int32_t r;
        if (at >= size) return CARD_CORE_BAD_ARGUMENT; /* fewer elements than asked */
        r = read_element(buffer, size, &at, &out[n]);
        if (r != CARD_CORE_OK) return r;
    }
    return CARD_CORE_OK;
}

uint32_t core_byte_at(const struct core_element* e, uint32_t i) { return i < e->length ? e->value[i] : 0u; }
