// Cell-by-cell agreement of two run-length compressed pair tables.  The
// walk follows the card's: the two streams are decoded in step, and each
// pair of filled cells closer than 8 pixels adds to the sum.
#include "validate/pair_streams.h"

#include "format/pair_cells.h"

namespace qv {

namespace {

constexpr std::uint32_t MAX_RUN = LONGEST_EMPTY_RUN;
// Two filled cells agree when their distances differ by less than this,
// and add the amount by which they do.
constexpr std::uint32_t DISTANCE_REACH = 8;
// The agreement sum is cut here before it is scaled to the cell count.
constexpr std::uint32_t AGREEMENT_SUM_LIMIT = 655;

bool needs_fetch(std::uint8_t code) { return code == 0 || code > MAX_RUN; }

}  // namespace

std::uint32_t compare_pair_streams(const std::uint8_t* template_table, std::uint32_t template_length,
                                   const std::uint8_t* verification_table,
                                   std::uint32_t verification_length, std::uint32_t clamp) {
    // Without template bytes there is no step in which its last byte is
    // taken; nothing agrees.
    if (template_table == nullptr || template_length == 0) return 0;
    if (verification_table == nullptr) verification_length = 0;

    // Codes are bytes: lowering a 0 gives 255, which fetches again.
    std::uint8_t tc = 0;
    std::uint8_t vc = 0;
    std::uint32_t taken = 0;
    std::uint32_t verification_taken = 0;
    std::uint32_t cells = 1;
    std::uint32_t sum = 0;
    bool last_taken = false;
    while (!last_taken) {
        if (needs_fetch(tc)) {
            tc = template_table[taken++];
            last_taken = taken == template_length;
        }
        if (needs_fetch(vc)) {
            // The verification stream is read only as far as the template
            // walk goes; past its end it reads as 0.
            vc = verification_taken < verification_length ? verification_table[verification_taken++]
                                                          : 0;
        }
        if (tc > MAX_RUN && vc > MAX_RUN) {
            ++cells;
            const std::uint32_t d = vc > tc ? vc - tc : tc - vc;
            if (d < DISTANCE_REACH) sum += DISTANCE_REACH - d;
        } else if (tc > MAX_RUN) {
            ++cells;
            --vc;
        } else if (vc > MAX_RUN) {
            ++cells;
            --tc;
        } else {
            if (tc > 0) --tc;
            if (vc > 0) --vc;
        }
    }
    if (sum > AGREEMENT_SUM_LIMIT) sum = AGREEMENT_SUM_LIMIT;
    const std::uint32_t score = sum * 100 / cells;
    return score < clamp ? score : clamp;
}

}  // namespace qv
