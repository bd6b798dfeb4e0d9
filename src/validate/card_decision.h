// The card's decision on the bytes a card receives, with the figures it
// was reached by: which comparison ran, the tile and pair scores, the
// combined score, the threshold and, for a non-match, why.  The code and
// score are exactly those of the host-side validation on the same bytes;
// the figures let a caller derive the decision at every security level
// from one comparison, and explain a 0.
#pragma once
#include <cstdint>

#include "common/result_codes.h"

namespace qv {

enum class comparison_kind : std::int32_t {
    none = 0,         // no comparison ran (refused before, or no data)
    tile = 1,         // 0xC6 template, tile data: tiles and pair tables
    raw = 2,          // 0x00 template: six tiles, agreement thresholds
    orientation = 3,  // 0xC6 template, orientation data: pairs, angles, strengths
};

// Why the decision is what it is.
enum class decision_reason : std::int32_t {
    matched = 0,
    below_threshold = 1,      // combined score under the template's threshold
    too_few_tiles = 2,        // raw form: fewer tiles than asked reach the level
    no_weights = 3,           // the template's weights sum to 0 (QV_ERR_NO_DATA)
    refused = 4,              // the comparison refused the bytes (code != QV_OK)
    // Reasons that only a whole validation (image + header) can give:
    no_finger = 5,            // the image shows no finger (validation compares anyway)
    reference_not_found = 6,  // reference tile below its score and no pair table: no data
    build_failed = 7,         // building the verification data failed (code != 0)
    header_refused = 8,       // the enrolment header was refused (code != 0)
};

constexpr std::uint32_t CARD_DECISION_TILES = 8;

struct card_decision {
    result code;         // as the validation reports it
    std::int32_t score;  // 0 or 51..100, as the validation gives it
    comparison_kind kind;
    decision_reason reason;

    // Tile form.  similarity: per stored tile, in the template's order
    // (raw form: the first six), best agreement 0..576 of the tile over
    // its window.  tiles_present / pairs_present: both sides carried the
    // element, so T / P were computed (else 0).
    std::uint32_t similarity[CARD_DECISION_TILES];
    std::uint32_t tile_count;  // similarities filled: 8 tile, 6 raw, else 0
    bool tiles_present;
    bool pairs_present;
    std::uint32_t tile_score;   // T, 0..100
    std::uint32_t pair_score;   // P, 0..100 (tile form), 0..255 (orientation)
    std::uint32_t tile_weight;  // the template's weights
    std::uint32_t pair_weight;
    // m for the tile form, the integer root r for the orientation form,
    // the matching tile count for the raw form (at the template's own
    // agreement threshold).
    std::uint32_t combined;
    // match_threshold (tile), t (orientation), the template's agreement
    // threshold of 576 bits (raw).
    std::uint32_t threshold;

    // Raw form: the minimum number of matching tiles and the strictest
    // raw level (0..7) passed, -1 when none.
    std::uint32_t minimum_tiles;
    std::int32_t raw_level;

    // Orientation form: A and S (0..255), the two other weights, the
    // weighted terms o, a, s and the sum of their squares u.
    std::uint32_t angle_score;
    std::uint32_t strength_score;
    std::uint32_t angle_weight;
    std::uint32_t strength_weight;
    std::uint32_t weighted_pair;
    std::uint32_t weighted_angle;
    std::uint32_t weighted_strength;
    std::uint32_t square_sum;
};

// Clears every figure: code 0, score 0, kind none, reason below_threshold.
void reset_card_decision(card_decision* decision);

// Which comparison the card runs on these bytes.  A 0x00 template is the
// raw form; a 0xC6 template is compared as orientation data when the data
// is in the orientation form (outer 0xC7, form byte 0x03, elements 0x01,
// 0x03, 0x04 in that order) and as tile data otherwise; any other first
// byte is refused with 4, as the validation refuses it.
comparison_kind card_comparison_kind(const std::uint8_t* moc_template, std::uint32_t template_length,
                                     const std::uint8_t* data, std::uint32_t data_length);

// The card's decision on (template, data), the comparison chosen from the
// bytes.  Returns decision->code; QV_ERR_BAD_ARGUMENT only for a null
// decision.
result decide_on_card(const std::uint8_t* moc_template, std::uint32_t template_length,
                      const std::uint8_t* data, std::uint32_t data_length, card_decision* decision);

// The same with the comparison given (the validation chooses it from the
// enrolment header); kind none refuses with 4.
result decide_with_comparison(comparison_kind kind, const std::uint8_t* moc_template,
                              std::uint32_t template_length, const std::uint8_t* data,
                              std::uint32_t data_length, card_decision* decision);

// The score that the decision's combined score gives at another match
// threshold (tile form; the template's weights stay): 0 below it, else
// min(100, m - threshold + 51).
std::int32_t tile_score_at_threshold(std::uint32_t combined, std::uint32_t threshold);

}  // namespace qv
