/* The tile forms.  A stored tile (24 x 24 samples, 3 bytes a row) is slid
 * over its window of the verification data (30 rows of 32 samples) within
 * two rows and two samples of the middle; its best agreement counts.  The
 * TLV form scores the third and fourth best of eight tiles and the pair
 * tables, weighs them and holds the sum against the template's threshold;
 * the raw form counts the tiles that reach a level's threshold. */
#include "core_parts.h"

#define TILE_SIDE 24u
#define TILE_BYTES 72u
#define STORED_TILES 8u
#define WINDOW_ROW_BYTES 4u
#define WINDOW_BYTES 120u
/* The middle placement: 3 rows down, 4 samples in. */
#define CENTRE_ROW 3u
#define CENTRE_SAMPLE 4u
#define PLACEMENT_REACH 2u
#define TILE_ROW_MASK 0xFFFFFFu

/* The third and fourth best tiles decide, each by how far it passes its
 * floor, so that one or two lucky tiles do not make a match. */
#define THIRD_TILE_FLOOR 360u
#define FOURTH_TILE_FLOOR 340u
#define TILE_SCORE_LIMIT 100u
#define PAIR_SCORE_LIMIT 100u
#define MATCH_SCORE_OFFSET 50u
#define MATCH_SCORE_LIMIT 100u

#define RAW_TILES 6u
#define RAW_TILE_OFFSET 6u
#define RAW_TEMPLATE_BYTES 438u
#define RAW_DATA_BYTES 720u
#define RAW_LEVELS 8

/* Raw levels, most lenient first: false-match-rate bounds (probability
 * times 2147483647) and agreement thresholds (of 576 samples). */
static const uint32_t level_bounds[RAW_LEVELS] = {21474836, 2147483, 1073741, 214748, 107374, 21474, 10737, 7158};
static const uint16_t level_thresholds[RAW_LEVELS] = {389, 421, 429, 446, 453, 467, 474, 475};

/* Zero bits of every byte value. */
static const uint8_t zero_bits[256] = {
    8, 7, 7, 6, 7, 6, 6, 5, 7, 6, 6, 5, 6, 5, 5, 4, 7, 6, 6, 5, 6, 5, 5, 4, 6, 5, 5, 4, 5, 4, 4, 3,
    7, 6, 6, 5, 6, 5, 5, 4, 6, 5, 5, 4, 5, 4, 4, 3, 6, 5, 5, 4, 5, 4, 4, 3, 5, 4, 4, 3, 4, 3, 3, 2,
    7, 6, 6, 5, 6, 5, 5, 4, 6, 5, 5, 4, 5, 4, 4, 3, 6, 5, 5, 4, 5, 4, 4, 3, 5, 4, 4, 3, 4, 3, 3, 2,
    6, 5, 5, 4, 5, 4, 4, 3, 5, 4, 4, 3, 4, 3, 3, 2, 5, 4, 4, 3, 4, 3, 3, 2, 4, 3, 3, 2, 3, 2, 2, 1,
    7, 6, 6, 5, 6, 5, 5, 4, 6, 5, 5, 4, 5, 4, 4, 3, 6, 5, 5, 4, 5, 4, 4, 3, 5, 4, 4, 3, 4, 3, 3, 2,
    6, 5, 5, 4, 5, 4, 4, 3, 5, 4, 4, 3, 4, 3, 3, 2, 5, 4, 4, 3, 4, 3, 3, 2, 4, 3, 3, 2, 3, 2, 2, 1,
    6, 5, 5, 4, 5, 4, 4, 3, 5, 4, 4, 3, 4, 3, 3, 2, 5, 4, 4, 3, 4, 3, 3, 2, 4, 3, 3, 2, 3, 2, 2, 1,
    5, 4, 4, 3, 4, 3, 3, 2, 4, 3, 3, 2, 3, 2, 2, 1, 4, 3, 3, 2, 3, 2, 2, 1, 3, 2, 2, 1, 2, 1, 1, 0,
};

static uint32_t low16(uint32_t v) { return v & 0xFFFFu; }

uint32_t core_tile_similarity(const uint8_t* window, const uint8_t* tile) {
    uint32_t best = 0, v, u, r;
    for (v = CENTRE_ROW - PLACEMENT_REACH; v <= CENTRE_ROW + PLACEMENT_REACH; ++v) {
        for (u = CENTRE_SAMPLE - PLACEMENT_REACH; u <= CENTRE_SAMPLE + PLACEMENT_REACH; ++u) {
            uint32_t count = 0;
            const uint8_t* row = window + WINDOW_ROW_BYTES * v;
            const uint8_t* t = tile;
            for (r = 0; r < TILE_SIDE; ++r) {
                const uint32_t word = ((uint32_t)row[0] << 24) | ((uint32_t)row[1] << 16) |
                                      ((uint32_t)row[2] << 8) | row[3];
                const uint32_t samples = (word >> (8u - u)) & TILE_ROW_MASK;
                const uint32_t stored = ((uint32_t)t[0] << 16) | ((uint32_t)t[1] << 8) | t[2];
                const uint32_t x = samples ^ stored;
                count += (uint32_t)zero_bits[x & 0xFFu] + zero_bits[(x >> 8) & 0xFFu] + zero_bits[x >> 16];
                row += WINDOW_ROW_BYTES;
                t += 3;
            }
            if (count > best) best = count;
        }
    }
    return best;
}

/* The card's own length forms: 00..7F, 81 xx, 82 xx xx.  *header 0 for
 * any other form or when its bytes are not there. */
static uint32_t card_length(const uint8_t* p, uint32_t available, uint32_t* header) {
    *header = 0;
    if (available >= 2u && p[1] <= 0x7Fu) {
        *header = 2;
        return p[1];
    }
    if (available >= 3u && p[1] == 0x81u) {
        *header = 3;
        return p[2];
    }
    if (available >= 4u && p[1] == 0x82u) {
        *header = 4;
        return (uint32_t)p[2] * 256u + p[3];
    }
    return 0;
}

/* The outer element at the buffer's start: its value must lie inside the
 * buffer, be non-empty and begin with the form byte. */
static int32_t read_outer(const uint8_t* buffer, uint32_t size, uint32_t* header, uint32_t* length) {
    *length = card_length(buffer, size, header);
    if (*header == 0u || *length > size - *header || *length == 0u) return CARD_CORE_WRONG_PREFIX;
    if (buffer[*header] != CORE_FORM_BYTE) return CARD_CORE_WRONG_PREFIX;
    return CARD_CORE_OK;
}

/* The elements the tile form reads; the last of a tag counts. */
struct tile_elements {
    struct core_element tiles, template_pairs, parameters, windows, data_pairs;
};

/* Walks the inner elements from `offset` while the offset does not pass
 * the outer length (counted from the buffer's start, as the card counts
 * it); each element must lie inside the outer element's value. */
static int32_t walk_elements(const uint8_t* buffer, uint32_t offset, uint32_t outer_length, uint32_t value_end,
                             int is_template, struct tile_elements* e) {
    while (offset <= outer_length) {
        uint32_t header, length;
        struct core_element found;
        if (offset >= value_end) return CARD_CORE_WRONG_PREFIX;
        length = card_length(buffer + offset, value_end - offset, &header);
        if (header == 0u || length > value_end - offset - header) return CARD_CORE_WRONG_PREFIX;
        found.tag = buffer[offset];
        found.length = length;
        found.value = buffer + offset + header;
        if (found.tag == CORE_TILE_ELEMENT) {
            if (is_template) e->tiles = found;
            else e->windows = found;
        } else if (found.tag == CORE_PAIR_ELEMENT) {
            if (is_template) e->template_pairs = found;
            else e->data_pairs = found;
        } else if (found.tag == CORE_PARAMETER_ELEMENT && is_template) {
            e->parameters = found;
        }
        offset += header + length;
    }
    return CARD_CORE_OK;
}

static int32_t read_tile_elements(const uint8_t* moc_template, uint32_t template_length, const uint8_t* data,
                                  uint32_t data_length, struct tile_elements* e) {
    uint32_t header, length;
    int32_t r;
    if (moc_template[0] != CORE_TEMPLATE_TAG) return CARD_CORE_WRONG_PREFIX;
    r = read_outer(moc_template, template_length, &header, &length);
    if (r != CARD_CORE_OK) return r;
    r = walk_elements(moc_template, header + CORE_TEMPLATE_PREFIX, length, header + length, 1, e);
    if (r != CARD_CORE_OK) return r;
    if (data[0] != CORE_DATA_TAG) return CARD_CORE_WRONG_PREFIX;
    r = read_outer(data, data_length, &header, &length);
    if (r != CARD_CORE_OK) return r;
    r = walk_elements(data, header + CORE_DATA_PREFIX, length, header + length, 0, e);
    if (r != CARD_CORE_OK) return r;
    if ((e->tiles.value != 0 && e->tiles.length < STORED_TILES * TILE_BYTES) ||
        (e->windows.value != 0 && e->windows.length < STORED_TILES * WINDOW_BYTES))
        return CARD_CORE_WRONG_PREFIX;
    return CARD_CORE_OK;
}

/* T from the eight similarities. */
static uint32_t tile_score(const uint32_t* similarities) {
    uint16_t s[STORED_TILES];
    uint32_t q, p, a, b, t;
    for (q = 0; q < STORED_TILES; ++q) s[q] = (uint16_t)similarities[q];
    for (q = 0; q < STORED_TILES; ++q)
        for (p = q + 1u; p < STORED_TILES; ++p)
            if (s[q] < s[p]) {
                const uint16_t swap = s[q];
                s[q] = s[p];
                s[p] = swap;
            }
    a = s[2] > THIRD_TILE_FLOOR ? s[2] - THIRD_TILE_FLOOR : 0u;
    b = s[3] > FOURTH_TILE_FLOOR ? s[3] - FOURTH_TILE_FLOOR : 0u;
    t = (a > b ? a : b) / 2u;
    return t < TILE_SCORE_LIMIT ? t : TILE_SCORE_LIMIT;
}

void core_compare_tile(const uint8_t* moc_template, uint32_t template_length, const uint8_t* data,
                       uint32_t data_length, struct card_core_decision* decision) {
    struct tile_elements e = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    uint32_t tiles = 0, pairs = 0, tile_weight, pair_weight, threshold, combined, margin;
    if (moc_template == 0 || data == 0 || low16(template_length) == 0u || low16(data_length) == 0u) {
        decision->code = CARD_CORE_BAD_ARGUMENT;
        return;
    }
    decision->code = read_tile_elements(moc_template, template_length, data, data_length, &e);
    if (decision->code != CARD_CORE_OK) return;
    if (e.tiles.value != 0 && e.windows.value != 0) {
        uint32_t similarities[STORED_TILES], i;
        for (i = 0; i < STORED_TILES; ++i)
            similarities[i] = core_tile_similarity(e.windows.value + WINDOW_BYTES * i, e.tiles.value + TILE_BYTES * i);
        tiles = tile_score(similarities);
    }
    if (e.template_pairs.value != 0 && e.data_pairs.value != 0)
        pairs = core_pair_agreement(e.template_pairs.value, e.template_pairs.length, e.data_pairs.value,
                                    e.data_pairs.length, PAIR_SCORE_LIMIT);
    /* A parameter element that is short or missing reads as zeros. */
    tile_weight = core_byte_at(&e.parameters, 0);
    pair_weight = core_byte_at(&e.parameters, 1);
    threshold = core_byte_at(&e.parameters, 2);
    if (tile_weight + pair_weight == 0u) {
        decision->code = CARD_CORE_NO_DATA;
        return;
    }
    combined = (tiles * tile_weight + pairs * pair_weight) / (tile_weight + pair_weight);
    if (combined < threshold) return;
    margin = combined - threshold + 1u;
    decision->score = (int32_t)(margin + MATCH_SCORE_OFFSET < MATCH_SCORE_LIMIT ? margin + MATCH_SCORE_OFFSET
                                                                                 : MATCH_SCORE_LIMIT);
}

void core_compare_raw(const uint8_t* moc_template, uint32_t template_length, const uint8_t* data,
                      uint32_t data_length, struct card_core_decision* decision) {
    uint32_t similarities[RAW_TILES], own_threshold, t, bound = level_bounds[0];
    int32_t level;
    if (moc_template == 0 || data == 0 || low16(template_length) == 0u || low16(data_length) == 0u) {
        decision->code = CARD_CORE_BAD_ARGUMENT;
        return;
    }
    if (low16(template_length) != RAW_TEMPLATE_BYTES || low16(data_length) != RAW_DATA_BYTES) {
        decision->code = CARD_CORE_WRONG_SIZE;
        return;
    }
    /* The raw layout carries no false-match rate: the bound of the
     * strictest level whose threshold the template's own threshold reaches
     * stands for it. */
    own_threshold = ((uint32_t)moc_template[2] << 8) | moc_template[3];
    for (level = 0; level < RAW_LEVELS; ++level)
        if (level_thresholds[level] <= own_threshold) bound = level_bounds[level];
    for (t = 0; t < RAW_TILES; ++t)
        similarities[t] = core_tile_similarity(data + WINDOW_BYTES * t, moc_template + RAW_TILE_OFFSET + TILE_BYTES * t);
    /* Strictest level first, down to the template's own: passing a level
     * much stricter than the template's rate earns a higher score. */
    for (level = RAW_LEVELS - 1; level >= 0 && bound >= level_bounds[level]; --level) {
        uint32_t reaching = 0;
        for (t = 0; t < RAW_TILES; ++t)
            if (similarities[t] >= level_thresholds[level]) ++reaching;
        if (reaching >= moc_template[1]) {
            /* The bounds are positive: unsigned division, which a
             * processor without a divider does with the smaller routine. */
            const uint32_t s = bound / (2u * level_bounds[level]) + 51u;
            decision->score = (int32_t)(s < 100u ? s : 100u);
            return;
        }
    }
}
