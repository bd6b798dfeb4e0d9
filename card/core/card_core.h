/* The card's half of the match: it reads the stored template and the
 * verification data it receives, runs the comparison they call for (tile
 * windows with pair tables, the raw six-tile form, or orientation blocks)
 * and gives the result code and the score.  Its decisions are those of the
 * library's host-side validation on the same bytes, code and score alike.
 *
 * It is written for a card's processor: freestanding C99, no allocation,
 * no floating point, no recursion and no library call (a compiler may
 * turn a zeroed structure into memset); the inputs are read in place and
 * never written; the only working memory is on the stack, its arrays
 * CARD_CORE_WORK_WORDS words at most.  It is also the
 * comparison of the virtual card, so the desktop card and the processor
 * build run one code. */
#ifndef QVMOC_CARD_CORE_H
#define QVMOC_CARD_CORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes: the library's values for the same refusals. */
#define CARD_CORE_OK 0
#define CARD_CORE_WRONG_SIZE 1    /* raw template or raw data of the wrong size */
#define CARD_CORE_NO_DATA 3       /* the template's weights sum to 0 */
#define CARD_CORE_MALFORMED 4     /* unknown template form, or an element out of order */
#define CARD_CORE_WRONG_PREFIX 11 /* tile form: wrong outer tag, form byte, length or element */
#define CARD_CORE_UNSUPPORTED 13  /* orientation form: empty outer value or another form byte */
#define CARD_CORE_BAD_ARGUMENT 14 /* null or empty input, wrong outer tag, missing elements */

/* The comparison the bytes call for. */
#define CARD_CORE_KIND_NONE 0        /* refused before any comparison */
#define CARD_CORE_KIND_TILE 1        /* C6 template, tile data */
#define CARD_CORE_KIND_RAW 2         /* 00 template: six tiles, agreement thresholds */
#define CARD_CORE_KIND_ORIENTATION 3 /* C6 template, orientation data (C7 03, elements 01 03 04) */

/* The buffers a card reserves for its inputs: the largest template it
 * stores and the largest verification data it takes in.  The core itself
 * reads any length; the processor build holds its inputs in buffers of
 * exactly these sizes. */
#define CARD_CORE_TEMPLATE_BUFFER 4096u
#define CARD_CORE_DATA_BUFFER 4096u

/* The core's own working arrays, in 32-bit words, at most: eight
 * similarities and eight sorted 16-bit copies of them. */
#define CARD_CORE_WORK_WORDS 12u

struct card_core_decision {
    int32_t code;  /* CARD_CORE_OK or a refusal */
    int32_t score; /* 0 (no match or refused) or 51..100 */
    int32_t kind;  /* CARD_CORE_KIND_* */
};

/* Compares received verification data with a stored template: fills
 * *decision and returns decision->code (CARD_CORE_BAD_ARGUMENT, and
 * nothing filled, for a null decision). */
int32_t card_core_compare(const uint8_t* moc_template, uint32_t template_length, const uint8_t* data,
                          uint32_t data_length, struct card_core_decision* decision);

#ifdef __cplusplus
}
#endif

#endif
