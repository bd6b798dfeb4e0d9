/* The steps of the card core, shared between its files; not for callers. */
#ifndef QVMOC_CARD_CORE_PARTS_H
#define QVMOC_CARD_CORE_PARTS_H

#include <stdint.h>

#include "card_core.h"

/* Outer tags, element tags and the form byte of the card's strings. */
#define CORE_TEMPLATE_TAG 0xC6u
#define CORE_DATA_TAG 0xC7u
#define CORE_RAW_MARK 0x00u
#define CORE_FORM_BYTE 0x03u
#define CORE_TILE_ELEMENT 0x00u
#define CORE_PAIR_ELEMENT 0x01u
#define CORE_PARAMETER_ELEMENT 0x02u
#define CORE_ANGLE_ELEMENT 0x03u
#define CORE_STRENGTH_ELEMENT 0x04u
/* Before its elements a template holds the form byte and the four bytes
 * of its false-match rate; verification data only the form byte. */
#define CORE_TEMPLATE_PREFIX 5u
#define CORE_DATA_PREFIX 1u

/* One element found in a byte string; value null when absent. */
struct core_element {
    uint32_t tag;
    uint32_t length;
    const uint8_t* value;
};

/* Elements 0 .. count-1 of a BER-TLV sequence (one- or two-byte tags,
 * lengths 00..7F and 81..83): CARD_CORE_OK, NO_DATA or MALFORMED for the
 * first unreadable element, BAD_ARGUMENT for a null buffer or fewer
 * elements. */
int32_t core_read_elements(const uint8_t* buffer, uint32_t size, uint32_t count, struct core_element* out);

/* The byte at i of a value, 0 past its end. */
uint32_t core_byte_at(const struct core_element* e, uint32_t i);

/* Agreement of two run-length coded pair tables, at most `clamp`. */
uint32_t core_pair_agreement(const uint8_t* template_table, uint32_t template_length,
                             const uint8_t* data_table, uint32_t data_length, uint32_t clamp);

/* Best agreement (0..576) of a 72-byte tile over the placements within
 * two samples of the middle of its 120-byte window. */
uint32_t core_tile_similarity(const uint8_t* window, const uint8_t* tile);

void core_compare_tile(const uint8_t* moc_template, uint32_t template_length, const uint8_t* data,
                       uint32_t data_length, struct card_core_decision* decision);
void core_compare_raw(const uint8_t* moc_template, uint32_t template_length, const uint8_t* data,
                      uint32_t data_length, struct card_core_decision* decision);
void core_compare_orientation(const uint8_t* moc_template, uint32_t template_length, const uint8_t* data,
                              uint32_t data_length, struct card_core_decision* decision);

#endif
