// The card's decision with its figures.  The code and score always come
// from the comparison functions themselves; the figures are read beside
// them from the same bytes, so that they cannot drift from the decision.
#include "validate/card_decision.h"

#include <cstring>

#include "enrol/tlv.h"
#include "validate/orientation_comparison.h"
#include "validate/pair_streams.h"
#include "validate/tile_comparison.h"

namespace qv {

namespace {

constexpr std::uint8_t RAW_TEMPLATE_FORM = 0x00;
constexpr std::uint8_t TLV_TEMPLATE_TAG = 0xC6;
constexpr std::uint32_t VERIFICATION_TAG = 0xC7;
constexpr std::uint8_t FORM_BYTE = 0x03;
constexpr std::uint32_t TILE_BYTES = 72;
constexpr std::uint32_t WINDOW_BYTES = 120;
constexpr std::uint32_t RAW_TILES = 6;
constexpr std::uint32_t RAW_TILE_OFFSET = 6;
constexpr std::uint32_t PAIR_SCORE_CLAMP = 100;

bool is_orientation_data(const std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr || length == 0) return false;
    std::uint32_t tag = 0, value_length = 0;
    const std::uint8_t* value = nullptr;
    if (find_tlv_element(data, length, 0, &tag, &value_length, &value) != QV_OK) return false;
    if (tag != VERIFICATION_TAG || value_length == 0 || value[0] != FORM_BYTE) return false;
    const std::uint32_t tags[3] = {0x01, 0x03, 0x04};
    for (std::uint32_t i = 0; i < 3; ++i) {
        std::uint32_t inner_tag = 0, inner_length = 0;
        const std::uint8_t* inner = nullptr;
        if (find_tlv_element(value + 1, value_length - 1, i, &inner_tag, &inner_length, &inner) !=
                QV_OK ||
            inner_tag != tags[i])
            return false;
    }
    return true;
}

struct element {
    const std::uint8_t* value = nullptr;
    std::uint32_t length = 0;
};

// The element walk of the tile comparison, run only on bytes that it has
// accepted: the offset counts from the buffer's start and the walk goes on
// while it does not pass the outer length; a later element of a tag wins.
template <typename Visit>
void walk_accepted_elements(const std::uint8_t* buffer, std::uint32_t size, std::uint32_t skipped,
                            Visit visit) {
    const element_length outer = read_element_length(buffer, size);
    const std::uint32_t value_end = outer.header_size + outer.length;
    std::uint32_t offset = outer.header_size + skipped;
    while (offset <= outer.length && offset < value_end) {
        const element_length e = read_element_length(buffer + offset, value_end - offset);
        if (e.header_size == 0) return;
        visit(buffer[offset], element{buffer + offset + e.header_size, e.length});
        offset += e.header_size + e.length;
    }
}

void read_tile_figures(const std::uint8_t* moc_template, std::uint32_t template_length,
                       const std::uint8_t* data, std::uint32_t data_length, card_decision* d) {
    element tiles, template_pairs, parameters, windows, data_pairs;
    // Past the form byte, the four bytes of the false-match rate.
    walk_accepted_elements(moc_template, template_length, 5, [&](std::uint8_t tag, element e) {
        if (tag == 0x00) tiles = e;
        if (tag == 0x01) template_pairs = e;
        if (tag == 0x02) parameters = e;
    });
    walk_accepted_elements(data, data_length, 1, [&](std::uint8_t tag, element e) {
        if (tag == 0x00) windows = e;
        if (tag == 0x01) data_pairs = e;
    });
    d->tiles_present = tiles.value != nullptr && windows.value != nullptr;
    d->pairs_present = template_pairs.value != nullptr && data_pairs.value != nullptr;
    if (d->tiles_present) {
        std::uint16_t sorted[CARD_DECISION_TILES];
        for (std::uint32_t i = 0; i < CARD_DECISION_TILES; ++i) {
            d->similarity[i] = tile_similarity(windows.value + WINDOW_BYTES * i, tiles.value + TILE_BYTES * i);
            sorted[i] = static_cast<std::uint16_t>(d->similarity[i]);
        }
        d->tile_count = CARD_DECISION_TILES;
        sort_descending(sorted);
        // The third and fourth best tiles decide.
        const std::uint32_t a = sorted[2] > 360 ? sorted[2] - 360u : 0u;
        const std::uint32_t b = sorted[3] > 340 ? sorted[3] - 340u : 0u;
        const std::uint32_t t = (a > b ? a : b) / 2;
        d->tile_score = t < 100 ? t : 100;
    }
    if (d->pairs_present)
        d->pair_score = compare_pair_streams(template_pairs.value, template_pairs.length,
                                             data_pairs.value, data_pairs.length, PAIR_SCORE_CLAMP);
    std::uint8_t weights[3] = {};
    if (parameters.value != nullptr)
        std::memcpy(weights, parameters.value, parameters.length < 3 ? parameters.length : 3);
    d->tile_weight = weights[0];
    d->pair_weight = weights[1];
    d->threshold = weights[2];
    const std::uint32_t sum = d->tile_weight + d->pair_weight;
    if (sum != 0) d->combined = (d->tile_score * d->tile_weight + d->pair_score * d->pair_weight) / sum;
}

void decide_tile(const std::uint8_t* moc_template, std::uint32_t template_length,
                 const std::uint8_t* data, std::uint32_t data_length, card_decision* d) {
    d->code = compare_tile_template(moc_template, template_length, data, data_length, &d->score);
    if (d->code == QV_OK) read_tile_figures(moc_template, template_length, data, data_length, d);
}

void decide_raw(const std::uint8_t* moc_template, std::uint32_t template_length,
                const std::uint8_t* data, std::uint32_t data_length, card_decision* d) {
    d->code = compare_raw_template(moc_template, template_length, data, data_length, &d->score);
    if (d->code != QV_OK) return;
    d->minimum_tiles = moc_template[1];
    d->threshold = (static_cast<std::uint32_t>(moc_template[2]) << 8) | moc_template[3];
    for (std::uint32_t t = 0; t < RAW_TILES; ++t) {
        d->similarity[t] =
            tile_similarity(data + WINDOW_BYTES * t, moc_template + RAW_TILE_OFFSET + TILE_BYTES * t);
        if (d->similarity[t] >= d->threshold) ++d->combined;
    }
    d->tile_count = RAW_TILES;
    d->tiles_present = true;
    // The strictest level whose threshold enough tiles reach (the score
    // says it only for levels that the template's rate lets the card try).
    for (std::int32_t level = RAW_LEVEL_COUNT - 1; level >= 0 && d->raw_level < 0; --level) {
        std::uint32_t reaching = 0;
        for (std::uint32_t t = 0; t < RAW_TILES; ++t)
            if (d->similarity[t] >= level_thresholds[level]) ++reaching;
        if (reaching >= d->minimum_tiles) d->raw_level = level;
    }
}

void decide_orientation(const std::uint8_t* moc_template, std::uint32_t template_length,
                        const std::uint8_t* data, std::uint32_t data_length, card_decision* d) {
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
    d->combined = f.root;
    d->threshold = f.threshold;
}

}  // namespace

void reset_card_decision(card_decision* decision) {
    std::memset(decision, 0, sizeof *decision);
    decision->kind = comparison_kind::none;
    decision->reason = decision_reason::below_threshold;
    decision->raw_level = -1;
}

comparison_kind card_comparison_kind(const std::uint8_t* moc_template, std::uint32_t template_length,
                                     const std::uint8_t* data, std::uint32_t data_length) {
    if (moc_template == nullptr || template_length == 0) return comparison_kind::none;
    if (moc_template[0] == RAW_TEMPLATE_FORM) return comparison_kind::raw;
    if (moc_template[0] != TLV_TEMPLATE_TAG) return comparison_kind::none;
    return is_orientation_data(data, data_length) ? comparison_kind::orientation
                                                  : comparison_kind::tile;
}

result decide_with_comparison(comparison_kind kind, const std::uint8_t* moc_template,
                              std::uint32_t template_length, const std::uint8_t* data,
                              std::uint32_t data_length, card_decision* decision) {
    if (decision == nullptr) return QV_ERR_BAD_ARGUMENT;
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
            decision->code = QV_ERR_MALFORMED;
            break;
    }
    if (decision->code != QV_OK) decision->score = 0;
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
    if (combined < threshold) return 0;
    const std::uint32_t s = combined - threshold + 51;
    return static_cast<std::int32_t>(s < 100 ? s : 100);
}

}  // namespace qv
