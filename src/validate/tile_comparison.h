// The card's comparison for templates with ridge tiles, run on the host.
#pragma once
#include <cstdint>

#include "common/result_codes.h"
#include "format/card_format.h"

namespace qv {

constexpr std::uint32_t RAW_LEVEL_COUNT = 8;
// Raw template levels, index 0 the most lenient: false-match-rate bounds
// (probability times 2147483647) and agreement thresholds (of 576 bits).
extern const std::int32_t level_bounds[RAW_LEVEL_COUNT];
extern const std::uint16_t level_thresholds[RAW_LEVEL_COUNT];

// One inner element as the comparison found it; value null when absent.
struct tile_element {
    const std::uint8_t* value = nullptr;
    std::uint32_t length = 0;
};

// The elements of a tile template and of its verification data that the
// comparison reads.
struct tile_comparison_elements {
    tile_element tiles;           // template 0x00: the eight stored tiles
    tile_element template_pairs;  // template 0x01
    tile_element parameters;      // template 0x02: tile weight, pair weight, threshold
    tile_element windows;         // verification data 0x00
    tile_element data_pairs;      // verification data 0x01
};

// Everything the decision rests on.
struct tile_comparison_scores {
    std::uint32_t similarities[STORED_TILES];  // best agreement of each stored tile (0..576), stored order
    std::uint32_t tile_score;   // T, 0..100, from the third and fourth best tiles
    std::uint32_t pair_score;   // P, 0..100
    std::uint32_t tile_weight;
    std::uint32_t pair_weight;
    std::uint32_t combined;     // m = (T x tile weight + P x pair weight) / (sum of weights)
    std::uint32_t threshold;    // a match when m reaches it
};

// Reads the elements of a TLV tile template (0xC6) and its verification
// data (0xC7) as the card does.  QV_ERR_BAD_ARGUMENT null or empty input;
// QV_ERR_WRONG_PREFIX another first byte, a refused length form, an element past its outer element, or
// tiles or windows too short for eight.
result read_tile_comparison(const std::uint8_t* moc_template, std::uint32_t template_length,
                            const std::uint8_t* data, std::uint32_t data_length,
                            tile_comparison_elements* elements);

// Scores read elements.  QV_ERR_NO_DATA when both weights are 0 (m is then 0; the other
// fields are filled).  Absent tiles or windows give T = 0, absent pair
// tables P = 0.
result score_tile_comparison(const tile_comparison_elements& elements, tile_comparison_scores* scores);

// Decision 0 = no match, otherwise the margin by which the combined score
// reached the threshold (raw form: 1 = match).  QV_OK, QV_ERR_WRONG_SIZE, QV_ERR_NO_DATA,
// QV_ERR_WRONG_PREFIX or QV_ERR_BAD_ARGUMENT.
result compare_tiles(const std::uint8_t* moc_template, std::uint32_t template_length,
                     const std::uint8_t* data, std::uint32_t data_length, std::uint32_t* decision);
// The score of a decision: 0 for no match, else the margin plus 50, at
// most 100.
std::int32_t tile_match_score(std::uint32_t decision);
// Scores 0 or 51..100.
result compare_tile_template(const std::uint8_t* moc_template, std::uint32_t template_length,
                             const std::uint8_t* data, std::uint32_t data_length,
                             std::int32_t* score);
result compare_raw_template(const std::uint8_t* moc_template, std::uint32_t template_length,
                            const std::uint8_t* data, std::uint32_t data_length,
                            std::int32_t* score);

// Best agreement (0..576) of a 72-byte tile placed within two samples of
// its expected place in a 120-byte window.
std::uint32_t tile_similarity(const std::uint8_t* window, const std::uint8_t* tile);

void sort_descending(std::uint16_t* values);  // eight values

}  // namespace qv
