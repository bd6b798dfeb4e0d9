// The card's comparison for templates with ridge tiles: every stored tile
// is slid over its window of the verification data, the best agreements
// and the pair tables are scored, and the weighted sum is held against the
// template's threshold.
#include "validate/tile_comparison.h"

#include <cstring>

#include "common/allocation.h"
#include "common/bit_kernels.h"
#include "common/byte_order.h"
#include "format/card_element_reader.h"
#include "validate/pair_streams.h"

namespace qv {

// The two tables are parallel: entry j of one belongs to entry j of the other. Bounds fall and
// thresholds rise with the index, and compare_raw_template relies on both orders when it picks the
// template's own level and when it stops its walk.
const std::int32_t level_bounds[RAW_LEVEL_COUNT] = {21474836, 2147483, 1073741, 214748,
                                                    107374,   21474,   10737,   7158};
const std::uint16_t level_thresholds[RAW_LEVEL_COUNT] = {389, 421, 429, 446, 453, 467, 474, 475};

namespace {

// Holds the pair score to the same 0..100 range as the tile score, so that their weighted mean
// stays within 0..100 as well.
constexpr std::uint32_t PAIR_SCORE_CLAMP = 100;
// A tile lies in the middle of its window, 3 rows down and 4 samples in;
// the card tries every placement within 2 rows and 2 samples of that.
constexpr std::uint32_t CENTRE_ROW = (WINDOW_ROWS - TILE_SIDE) / 2;
constexpr std::uint32_t CENTRE_SAMPLE = (WINDOW_COLUMNS - TILE_SIDE) / 2;
constexpr std::uint32_t PLACEMENT_REACH = 2;
// With these centres the placements start at rows 1 to 5 and samples 2 to 6. The lowest one still
// ends inside the window, and the shift in window_bits stays between 2 and 6. A change of window
// or tile size has to keep both true.
static_assert(CENTRE_ROW == 3 && CENTRE_SAMPLE == 4, "tile placements within the window");
// A match scores the margin above the threshold plus this, at most 100.
constexpr std::uint32_t MATCH_SCORE_OFFSET = 50;
constexpr std::uint32_t MATCH_SCORE_LIMIT = 100;

// Bytes of the template's parameter element.
constexpr std::uint32_t PARAMETER_TILE_WEIGHT = 0;
constexpr std::uint32_t PARAMETER_PAIR_WEIGHT = 1;
constexpr std::uint32_t PARAMETER_THRESHOLD = 2;

// Lengths are tested by their low 16 bits, so 65536 counts as empty in the checks below.
std::uint32_t low16(std::uint32_t v) { return v & 0xFFFFu; }

// The row's 32 samples are loaded with the first in the top bit. For first_sample 4 the shift by 4
// drops the last four samples and the mask drops the first four, leaving a tile row's width in the
// low bits, lined up with tile_row_bits. first_sample must not exceed 8, or the shift count wraps.
std::uint32_t window_bits(const std::uint8_t* row, std::uint32_t first_sample) {
    return (load_big_endian_32(row) >> (8 - first_sample)) & TILE_ROW_MASK;
}

// Reads both buffers without checking lengths; compare_tiles has matched them to the fixed raw
// sizes before. It only ever writes 1, so the caller must have set the decision to 0.
result compare_raw_tiles(const std::uint8_t* moc_template, const std::uint8_t* data,
                         std::uint32_t* decision) {
    const std::uint32_t threshold = load_big_endian_16(moc_template + 2);
    std::uint32_t matching = 0;
    for (std::uint32_t t = 0; t < RAW_TILES; ++t)
        if (tile_similarity(data + WINDOW_BYTES * t, moc_template + RAW_TILE_OFFSET + TILE_BYTES * t) >=
            threshold)
            ++matching;
    // Byte 1 of the template is the number of tiles that have to reach the threshold held in bytes
    // 2 and 3.
    if (matching >= moc_template[1]) *decision = 1;
    return QV_OK;
}

// The third and fourth best tiles decide, so that one or two lucky tiles
// do not make a match: each counts by how far it passes its floor.
constexpr std::uint32_t THIRD_TILE_FLOOR = 360;
constexpr std::uint32_t FOURTH_TILE_FLOOR = 340;
constexpr std::uint32_t THIRD_BEST = 2;   // places in the descending order
constexpr std::uint32_t FOURTH_BEST = 3;
// T is half the larger of the two passes, at most 100.
constexpr std::uint32_t TILE_SCORE_DIVISOR = 2;
constexpr std::uint32_t TILE_SCORE_LIMIT = 100;

// Sorts a 16-bit copy, so the caller's similarities keep their stored order; values up to 576 fit.
// For example, a third best of 420 and a fourth of 380 pass their floors by 60 and 40, and half
// the larger gives 30.
std::uint32_t tile_score(const std::uint32_t* similarities) {
    std::uint16_t s[STORED_TILES];
    for (std::uint32_t i = 0; i < STORED_TILES; ++i) s[i] = static_cast<std::uint16_t>(similarities[i]);
    sort_descending(s);
    const std::uint32_t third = s[THIRD_BEST], fourth = s[FOURTH_BEST];
    // Comparing before subtracting keeps a value under its floor at 0; the unsigned difference
    // would otherwise wrap to a huge pass.
    const std::uint32_t a = third > THIRD_TILE_FLOOR ? third - THIRD_TILE_FLOOR : 0;
    const std::uint32_t b = fourth > FOURTH_TILE_FLOOR ? fourth - FOURTH_TILE_FLOOR : 0;
    const std::uint32_t t = (a > b ? a : b) / TILE_SCORE_DIVISOR;
    // The limit matters near full agreement: a third best of 576 passes by 216, and its half, 108,
    // is cut to 100.
    return t < TILE_SCORE_LIMIT ? t : TILE_SCORE_LIMIT;
}

}  // namespace

// After pass q, place q holds the largest of the values from q on. Exactly STORED_TILES values are
// read and written, so a shorter array must not be passed.
void sort_descending(std::uint16_t* values) {
    for (std::uint32_t q = 0; q < STORED_TILES; ++q)
        for (std::uint32_t p = q + 1; p < STORED_TILES; ++p)
            if (values[q] < values[p]) {
                const std::uint16_t t = values[q];
                values[q] = values[p];
                values[p] = t;
            }
}

// Counts agreeing samples row by row for each of the 25 placements and keeps the highest count.
// The placements are tried independently, so neighbouring tiles may find their best at different
// shifts.
std::uint32_t tile_similarity(const std::uint8_t* window, const std::uint8_t* tile) {
    std::uint32_t best = 0;
    for (std::uint32_t v = CENTRE_ROW - PLACEMENT_REACH; v <= CENTRE_ROW + PLACEMENT_REACH; ++v) {
        for (std::uint32_t u = CENTRE_SAMPLE - PLACEMENT_REACH; u <= CENTRE_SAMPLE + PLACEMENT_REACH; ++u) {
            std::uint32_t count = 0;
            for (std::uint32_t r = 0; r < TILE_SIDE; ++r)
                count += agreeing_samples(tile_row_bits(tile, r),
                                          window_bits(window + WINDOW_ROW_BYTES * (v + r), u));
            if (count > best) best = count;
        }
    }
    return best;
}

// The result is emptied first and filled only when both inputs have been read in full, so a
// failure never leaves half the elements behind. The elements keep pointers instead of copying
// bytes, so both buffers must outlive them.
result read_tile_comparison(const std::uint8_t* moc_template, std::uint32_t template_length,
                           const std::uint8_t* data, std::uint32_t data_length,
                           tile_comparison_elements* elements) {
    if (elements == nullptr) return QV_ERR_BAD_ARGUMENT;
    *elements = tile_comparison_elements{};
    if (moc_template == nullptr || data == nullptr || low16(template_length) == 0 ||
        low16(data_length) == 0)
        return QV_ERR_BAD_ARGUMENT;
    if (moc_template[0] != TEMPLATE_TAG) return QV_ERR_WRONG_PREFIX;

    card_element_length outer;
    result r = read_card_outer_element(moc_template, template_length, &outer);
    if (r != QV_OK) return r;
    tile_comparison_elements e;
    // Past the form byte, the four bytes of the false-match rate are for the card.
    r = walk_card_elements(moc_template, outer.header_size + TEMPLATE_PREFIX_BYTES, outer.length,
                           outer.header_size + outer.length,
                           [&](std::uint8_t tag, const std::uint8_t* value, std::uint32_t length) {
                               // Elements with other tags are passed over, and a repeated tag
                               // replaces the element noted before it.
                               if (tag == TILE_ELEMENT_TAG) e.tiles = {value, length};
                               if (tag == PAIR_ELEMENT_TAG) e.template_pairs = {value, length};
                               if (tag == PARAMETER_ELEMENT_TAG) e.parameters = {value, length};
                           });
    if (r != QV_OK) return r;

    if (data[0] != VERIFICATION_TAG) return QV_ERR_WRONG_PREFIX;
    r = read_card_outer_element(data, data_length, &outer);
    if (r != QV_OK) return r;
    r = walk_card_elements(data, outer.header_size + VERIFICATION_PREFIX_BYTES, outer.length,
                           outer.header_size + outer.length,
                           [&](std::uint8_t tag, const std::uint8_t* value, std::uint32_t length) {
                               if (tag == TILE_ELEMENT_TAG) e.windows = {value, length};
                               if (tag == PAIR_ELEMENT_TAG) e.data_pairs = {value, length};
                           });
    if (r != QV_OK) return r;
    // Absent elements are allowed and score 0 later. Those present must hold all eight entries,
    // because score_tile_comparison steps through them without looking at their lengths.
    if ((e.tiles.value != nullptr && e.tiles.length < STORED_TILES * TILE_BYTES) ||
        (e.windows.value != nullptr && e.windows.length < STORED_TILES * WINDOW_BYTES))
        return QV_ERR_WRONG_PREFIX;
    *elements = e;
    return QV_OK;
}

// Expects elements from read_tile_comparison, which has checked the tile and window lengths.
result score_tile_comparison(const tile_comparison_elements& elements, tile_comparison_scores* scores) {
    if (scores == nullptr) return QV_ERR_BAD_ARGUMENT;
    tile_comparison_scores s{};
    if (elements.tiles.value != nullptr && elements.windows.value != nullptr) {
        for (std::uint32_t i = 0; i < STORED_TILES; ++i)
            s.similarities[i] = tile_similarity(elements.windows.value + WINDOW_BYTES * i,
                                                elements.tiles.value + TILE_BYTES * i);
        s.tile_score = tile_score(s.similarities);
    }
    if (elements.template_pairs.value != nullptr && elements.data_pairs.value != nullptr)
        s.pair_score = compare_pair_streams(elements.template_pairs.value, elements.template_pairs.length,
                                            elements.data_pairs.value, elements.data_pairs.length,
                                            PAIR_SCORE_CLAMP);
    // A parameter element that is short or missing reads as zeros.
    std::uint8_t weights[TEMPLATE_PARAMETER_BYTES] = {};
    if (elements.parameters.value != nullptr)
        std::memcpy(weights, elements.parameters.value,
                    elements.parameters.length < TEMPLATE_PARAMETER_BYTES ? elements.parameters.length
                                                                          : TEMPLATE_PARAMETER_BYTES);
    s.tile_weight = weights[PARAMETER_TILE_WEIGHT];
    s.pair_weight = weights[PARAMETER_PAIR_WEIGHT];
    s.threshold = weights[PARAMETER_THRESHOLD];
    *scores = s;
    // The scores are stored before this check, so a caller still sees them with the error, and the
    // division below never meets a zero sum.
    if (s.tile_weight + s.pair_weight == 0) return QV_ERR_NO_DATA;
    // The division rounds down: T = 30 with weight 3 and P = 50 with weight 1 give 140 / 4 = 35.
    scores->combined = (s.tile_score * s.tile_weight + s.pair_score * s.pair_weight) /
                       (s.tile_weight + s.pair_weight);
    return QV_OK;
}

result compare_tiles(const std::uint8_t* moc_template, std::uint32_t template_length,
                     const std::uint8_t* data, std::uint32_t data_length, std::uint32_t* decision) {
    if (decision == nullptr) return QV_ERR_BAD_ARGUMENT;
    *decision = 0;
    if (moc_template == nullptr || data == nullptr || low16(template_length) == 0 ||
        low16(data_length) == 0)
        return QV_ERR_BAD_ARGUMENT;

    // The first byte selects the layout. The raw form has fixed sizes and no elements, so its
    // lengths must match exactly.
    if (moc_template[0] == RAW_TEMPLATE_MARK) {
        if (low16(template_length) != RAW_TEMPLATE_BYTES || low16(data_length) != RAW_VERIFICATION_BYTES)
            return QV_ERR_WRONG_SIZE;
        return compare_raw_tiles(moc_template, data, decision);
    }
    tile_comparison_elements elements;
    result r = read_tile_comparison(moc_template, template_length, data, data_length, &elements);
    if (r != QV_OK) return r;
    tile_comparison_scores scores;
    r = score_tile_comparison(elements, &scores);
    // One is added to the margin so that just reaching the threshold differs from no match: with a
    // threshold of 40, a combined score of 39 gives 0, 40 gives 1 and 55 gives 16.
    if (r != QV_OK) return r;
    *decision = scores.combined < scores.threshold ? 0 : scores.combined - scores.threshold + 1;
    return QV_OK;
}

// Decision 1 scores 51, the lowest score of a match; from decision 50 on the score stays at 100.
std::int32_t tile_match_score(std::uint32_t decision) {
    if (decision == 0) return 0;
    return static_cast<std::int32_t>(decision + MATCH_SCORE_OFFSET < MATCH_SCORE_LIMIT ? decision + MATCH_SCORE_OFFSET
                                                                                      : MATCH_SCORE_LIMIT);
}

result compare_tile_template(const std::uint8_t* moc_template, std::uint32_t template_length,
                             const std::uint8_t* data, std::uint32_t data_length,
                             std::int32_t* score) {
    if (score == nullptr) return QV_ERR_BAD_ARGUMENT;
    *score = 0;
    std::uint32_t decision = 0;
    const result r = compare_tiles(moc_template, template_length, data, data_length, &decision);
    if (r != QV_OK) return r;
    *score = tile_match_score(decision);
    return QV_OK;
}

// Grades a yes-or-no comparison by repeating it with the level thresholds in place of the
// template's own. The strictest level passed sets the score.
result compare_raw_template(const std::uint8_t* moc_template, std::uint32_t template_length,
                            const std::uint8_t* data, std::uint32_t data_length,
                            std::int32_t* score) {
    if (score == nullptr) return QV_ERR_BAD_ARGUMENT;
    *score = 0;
    if (moc_template == nullptr || data == nullptr || low16(template_length) == 0 ||
        low16(data_length) == 0)
        return QV_ERR_BAD_ARGUMENT;
    if (moc_template[0] != RAW_TEMPLATE_MARK) return QV_ERR_WRONG_PREFIX;
    if (low16(template_length) != RAW_TEMPLATE_BYTES || low16(data_length) != RAW_VERIFICATION_BYTES)
        return QV_ERR_WRONG_SIZE;

    // The raw layout carries no false-match rate: take the bound of the
    // strictest level whose threshold the template's own threshold reaches.
    const std::uint32_t own_threshold = load_big_endian_16(moc_template + 2);
    // A threshold below the whole table keeps level 0. With 450, the last level reached is index 3
    // (446), so f becomes 214748.
    std::int32_t f = level_bounds[0];
    for (std::uint32_t j = 0; j < RAW_LEVEL_COUNT; ++j)
        if (level_thresholds[j] <= own_threshold) f = level_bounds[j];

    // The input is const and each round overwrites the threshold in bytes 2 and 3, so the rounds
    // work on a copy.
    std::uint8_t* copy = qv_allocate_array<std::uint8_t>(RAW_TEMPLATE_BYTES);
    if (copy == nullptr) return QV_ERR_NO_MEMORY;
    std::memcpy(copy, moc_template, RAW_TEMPLATE_BYTES);
    // Strictest level first: passing a level much stricter than the
    // template's own rate earns a higher score.
    std::int32_t s = 0;
    result r = QV_OK;
    for (std::int32_t i = RAW_LEVEL_COUNT - 1; i >= 0; --i) {
        // Levels more lenient than the template's own are not tried: with f = 214748 the walk
        // covers indexes 7 to 3 and stops at 2.
        if (f < level_bounds[i]) break;
        store_big_endian_16(copy + 2, level_thresholds[i]);
        std::uint32_t decision = 0;
        r = compare_tiles(copy, RAW_TEMPLATE_BYTES, data, data_length, &decision);
        if (r != QV_OK) break;
        if (decision == 1) {
            // With f = 214748, passing index 7 gives 214748 / 14316 = 15 and a score of 66, while
            // passing only the own level, index 3, gives 0 + 51. Lenient templates can go far
            // beyond 100 here, hence the cut below.
            s = f / (2 * level_bounds[i]) + 51;
            break;
        }
    }
    // The loop leaves by break, not by return, so that the copy is released on errors too.
    qv_release(copy);
    if (r != QV_OK) return r;
    *score = s < 100 ? s : 100;
    return QV_OK;
}

}  // namespace qv
