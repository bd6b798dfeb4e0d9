// The card's decision with its figures.  The code and score always come
// from the comparison functions themselves; the figures are read beside
// them from the same bytes, so that they cannot drift from the decision.
#include "validate/card_decision.h"

#include <cstring>

#include "common/byte_order.h"
#include "format/card_format.h"
#include "format/tlv.h"
#include "validate/orientation_comparison.h"
#include "validate/tile_comparison.h"

namespace qv {

namespace {

// The decision's similarity array is sized by its own constant, while read_tile_figures copies
// that many entries from the tile scores, so the two counts must agree.
static_assert(CARD_DECISION_TILES == STORED_TILES, "one similarity per stored tile");

// Tests the form of the data and nothing more: the outer tag, the format byte, then the pair,
// angle and strength elements at positions 0, 1 and 2. The order matters, so the same three
// elements in another order make this false, and card_comparison_kind then picks the tile
// comparison.
bool is_orientation_data(const std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr || length == 0) return false;
    std::uint32_t tag = 0, value_length = 0;
    const std::uint8_t* value = nullptr;
    if (find_tlv_element(data, length, 0, &tag, &value_length, &value) != QV_OK) return false;
    // The length is tested before value[0], so an empty value is never read.
    if (tag != VERIFICATION_TAG || value_length == 0 || value[0] != FORMAT_VERSION) return false;
    const std::uint32_t tags[3] = {PAIR_ELEMENT_TAG, ANGLE_ELEMENT_TAG, STRENGTH_ELEMENT_TAG};
    for (std::uint32_t i = 0; i < 3; ++i) {
        std::uint32_t inner_tag = 0, inner_length = 0;
        const std::uint8_t* inner = nullptr;
        if (find_tlv_element(value + VERIFICATION_PREFIX_BYTES, value_length - VERIFICATION_PREFIX_BYTES, i,
                             &inner_tag, &inner_length, &inner) != QV_OK ||
            inner_tag != tags[i])
            return false;
    }
    return true;
}

// The figures of a tile comparison that has accepted the bytes: the same
// reading and scoring that the comparison's decision rests on.
void read_tile_figures(const std::uint8_t* moc_template, std::uint32_t template_length,
                       const std::uint8_t* data, std::uint32_t data_length, card_decision* d) {
    tile_comparison_elements elements;
    tile_comparison_scores scores;
    // Leaving early keeps the code and score that decide_tile already stored; only the figures
    // stay at their reset values.
    if (read_tile_comparison(moc_template, template_length, data, data_length, &elements) != QV_OK) return;
    const result scored = score_tile_comparison(elements, &scores);
    if (scored != QV_OK && scored != QV_ERR_NO_DATA) return;
    d->tiles_present = elements.tiles.value != nullptr && elements.windows.value != nullptr;
    d->pairs_present = elements.template_pairs.value != nullptr && elements.data_pairs.value != nullptr;
    // When either side lacks its element, the similarities and tile_count keep the zeros from the
    // reset, so a caller can tell "not compared" from a low similarity.
    if (d->tiles_present) {
        for (std::uint32_t i = 0; i < CARD_DECISION_TILES; ++i) d->similarity[i] = scores.similarities[i];
        d->tile_count = CARD_DECISION_TILES;
    }
    d->tile_score = scores.tile_score;
    d->pair_score = scores.pair_score;
    d->tile_weight = scores.tile_weight;
    d->pair_weight = scores.pair_weight;
    d->threshold = scores.threshold;
    d->combined = scores.combined;
}

void decide_tile(const std::uint8_t* moc_template, std::uint32_t template_length,
                 const std::uint8_t* data, std::uint32_t data_length, card_decision* d) {
    d->code = compare_tile_template(moc_template, template_length, data, data_length, &d->score);
    // The figures are read only after acceptance, because they are parsed from the same bytes a
    // second time.
    if (d->code == QV_OK) read_tile_figures(moc_template, template_length, data, data_length, d);
}

void decide_raw(const std::uint8_t* moc_template, std::uint32_t template_length,
                const std::uint8_t* data, std::uint32_t data_length, card_decision* d) {
    d->code = compare_raw_template(moc_template, template_length, data, data_length, &d->score);
    // Everything below indexes the template and data without looking at their lengths, so it has
    // to stay behind the comparison's acceptance.
    if (d->code != QV_OK) return;
    d->minimum_tiles = moc_template[1];
    // Stored high byte first: the bytes 0x01 0x90 give a threshold of 400.
    d->threshold = load_big_endian_16(moc_template + 2);
    for (std::uint32_t t = 0; t < RAW_TILES; ++t) {
        d->similarity[t] =
            tile_similarity(data + WINDOW_BYTES * t, moc_template + RAW_TILE_OFFSET + TILE_BYTES * t);
        // Counts up from the zero set by the reset. With a threshold of 400, similarities of 400,
        // 399 and 450 add two, since reaching the threshold exactly is enough.
        if (d->similarity[t] >= d->threshold) ++d->combined;
    }
    d->tile_count = RAW_TILES;
    d->tiles_present = true;
    // The strictest level whose threshold enough tiles reach (the score
    // says it only for levels that the template's rate lets the card try).
    for (std::int32_t level = RAW_LEVEL_COUNT - 1; level >= 0 && d->raw_level < 0; --level) {
        // Counted afresh for each level, from the highest index down, and the loop stops at the
        // first level that passes. With minimum_tiles 4, three tiles at level 7 and four at level
        // 6 give raw_level 6; when no level passes it stays -1.
        std::uint32_t reaching = 0;
        for (std::uint32_t t = 0; t < RAW_TILES; ++t)
            if (d->similarity[t] >= level_thresholds[level]) ++reaching;
        if (reaching >= d->minimum_tiles) d->raw_level = level;
    }
}

void decide_orientation(const std::uint8_t* moc_template, std::uint32_t template_length,
                        const std::uint8_t* data, std::uint32_t data_length, card_decision* d) {
    // Not initialised here, so it is read only once the comparison has returned QV_OK.
    orientation_figures f;
    d->code = compare_orientation_template(moc_template, template_length, data, data_length,
                                           &d->score, &f);
    if (d->code != QV_OK) return;
    d->pairs_present = true;
    d->pair_score = f.pair_score;
    d->angle_score = f.angle_score;
    d->strength_score = f.strength_score;
    d->pair_weight = f.pair_weight;
    d->angle_weight = f.angle_weight;
    d->strength_weight = f.strength_weight;
    d->weighted_pair = f.weighted_pair;
    d->weighted_angle = f.weighted_angle;
    d->weighted_strength = f.weighted_strength;
    d->square_sum = f.square_sum;
    // For this form combined holds the root that is set against the threshold, not a count or a
    // weighted sum.
    d->combined = f.root;
    d->threshold = f.threshold;
}

}  // namespace

// Zeroing alone would not do: reason 0 means matched and raw level 0 is a real level, so both get
// explicit values. The decide functions rely on this state, since they fill only the fields of
// their own form and count up from zero.
void reset_card_decision(card_decision* decision) {
    std::memset(decision, 0, sizeof *decision);
    decision->kind = comparison_kind::none;
    decision->reason = decision_reason::below_threshold;
    decision->raw_level = -1;
}

// The template's first byte settles the raw form and the refusals; the data is examined only under
// TEMPLATE_TAG. Null or empty data there yields the tile kind, which leaves the verdict on it to
// the tile comparison.
comparison_kind card_comparison_kind(const std::uint8_t* moc_template, std::uint32_t template_length,
                                     const std::uint8_t* data, std::uint32_t data_length) {
    if (moc_template == nullptr || template_length == 0) return comparison_kind::none;
    if (moc_template[0] == RAW_TEMPLATE_MARK) return comparison_kind::raw;
    if (moc_template[0] != TEMPLATE_TAG) return comparison_kind::none;
    return is_orientation_data(data, data_length) ? comparison_kind::orientation
                                                  : comparison_kind::tile;
}

result decide_with_comparison(comparison_kind kind, const std::uint8_t* moc_template,
                              std::uint32_t template_length, const std::uint8_t* data,
                              std::uint32_t data_length, card_decision* decision) {
    if (decision == nullptr) return QV_ERR_BAD_ARGUMENT;
    // Must precede the switch, which builds on the cleared fields.
    reset_card_decision(decision);
    decision->kind = kind;
    switch (kind) {
        case comparison_kind::tile:
            decide_tile(moc_template, template_length, data, data_length, decision);
            break;
        case comparison_kind::raw:
            decide_raw(moc_template, template_length, data, data_length, decision);
            break;
        case comparison_kind::orientation:
            decide_orientation(moc_template, template_length, data, data_length, decision);
            break;
        case comparison_kind::none:
            // Ends as reason refused through the common path below.
            decision->code = QV_ERR_MALFORMED;
            break;
    }
    // A comparison may have stored a score before failing, and a failed decision must not carry
    // one.
    if (decision->code != QV_OK) decision->score = 0;
    // QV_ERR_NO_DATA is itself a failure code, so it is tested before the general case, which
    // would otherwise report it as refused. An accepted comparison with score 0 becomes
    // too_few_tiles in the raw form and keeps below_threshold from the reset in the others.
    if (decision->code == QV_ERR_NO_DATA)
        decision->reason = decision_reason::no_weights;
    else if (decision->code != QV_OK)
        decision->reason = decision_reason::refused;
    else if (decision->score > 0)
        decision->reason = decision_reason::matched;
    else if (kind == comparison_kind::raw)
        decision->reason = decision_reason::too_few_tiles;
    return decision->code;
}

result decide_on_card(const std::uint8_t* moc_template, std::uint32_t template_length,
                      const std::uint8_t* data, std::uint32_t data_length, card_decision* decision) {
    return decide_with_comparison(card_comparison_kind(moc_template, template_length, data, data_length),
                                  moc_template, template_length, data, data_length, decision);
}

std::int32_t tile_score_at_threshold(std::uint32_t combined, std::uint32_t threshold) {
    // The comparison comes first because the subtraction is unsigned and would wrap below the
    // threshold. The + 1 keeps a combined score exactly at the threshold apart from a miss: 50
    // against 50 passes 1, 60 against 50 passes 11, for a score of 61, and 49 against 50 passes 0.
    return tile_match_score(combined < threshold ? 0 : combined - threshold + 1);
}

}  // namespace qv
