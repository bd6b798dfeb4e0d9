/* Cell-by-cell agreement of two run-length coded minutia pair tables: the
 * two streams are decoded in step, and each pair of filled cells whose
 * distances differ by less than 8 adds the amount by which they do. */
#include "core_parts.h"

/* A code 1..9 is a run of that many empty cells, a code above it the
 * distance of one filled cell. */
#define LONGEST_EMPTY_RUN 9u
#define DISTANCE_REACH 8u
/* The sum is cut here before it is scaled to the cell count. */
#define AGREEMENT_SUM_LIMIT 655u

static int needs_fetch(uint8_t code) { return code == 0u || code > LONGEST_EMPTY_RUN; }

uint32_t core_pair_agreement(const uint8_t* template_table, uint32_t template_length,
                             const uint8_t* data_table, uint32_t data_length, uint32_t clamp) {
    /* Codes are bytes: lowering a 0 gives 255, which fetches again. */
    uint8_t tc = 0, vc = 0;
    uint32_t taken = 0, data_taken = 0, cells = 1, sum = 0, score;
    int last_taken = 0;
    if (template_table == 0 || template_length == 0) return 0;
    if (data_table == 0) data_length = 0;
    while (!last_taken) {
        if (needs_fetch(tc)) {
            tc = template_table[taken++];
            last_taken = taken == template_length;
        }
        /* The data stream is read only as far as the template walk goes;
         * past its end it reads as 0. */
        if (needs_fetch(vc)) vc = data_taken < data_length ? data_table[data_taken++] : 0u;
        if (tc > LONGEST_EMPTY_RUN && vc > LONGEST_EMPTY_RUN) {
            uint32_t d = vc > tc ? (uint32_t)(vc - tc) : (uint32_t)(tc - vc);
            ++cells;
            if (d < DISTANCE_REACH) sum += DISTANCE_REACH - d;
        } else if (tc > LONGEST_EMPTY_RUN) {
            ++cells;
            --vc;
        } else if (vc > LONGEST_EMPTY_RUN) {
            ++cells;
            --tc;
        } else {
            if (tc > 0u) --tc;
            if (vc > 0u) --vc;
        }
    }
    if (sum > AGREEMENT_SUM_LIMIT) sum = AGREEMENT_SUM_LIMIT;
    score = sum * 100u / cells;
    return score < clamp ? score : clamp;
}
