/* The orientation form: the pair tables, and block by block the angles
 * and strengths of the two orientation grids, weighted and combined as
 * the root of a sum of squares that is held against the threshold. */
#include "core_parts.h"

#define PAIR_SCORE_LIMIT 255u
/* Angle codes count 256ths of a half turn; angles within 8 codes agree. */
#define ANGLE_REACH 8
#define ANGLE_AGREEMENT_OFFSET 150
/* Strengths are compared only where the angles are within 19 codes;
 * closer than 12 counts for, farther than 16 against. */
#define STRENGTH_ANGLE_REACH 19
#define STRENGTH_CLOSE 12
#define STRENGTH_FAR 16
#define STRENGTH_AGREEMENT_OFFSET 75

/* The signed difference of two angle codes, with wrap-around. */
static int32_t angle_difference(uint32_t a, uint32_t b) {
    const uint32_t d = (a - b) & 0xFFu;
    return d < 128u ? (int32_t)d : (int32_t)d - 256;
}

static uint32_t limit_to_byte(int32_t v) { return v < 0 ? 0u : v > 255 ? 255u : (uint32_t)v; }

static uint32_t integer_root(uint32_t u) {
    uint32_t r = 0;
    while ((r + 1u) * (r + 1u) <= u) ++r;
    return r;
}

/* The outer element of a template or data: its tag and form byte checked;
 * *inner the sequence of elements `skipped` bytes into its value. */
static int32_t open_outer(const uint8_t* bytes, uint32_t length, uint32_t tag, uint32_t skipped,
                          struct core_element* inner) {
    struct core_element outer;
    uint32_t skip;
    const int32_t r = core_read_elements(bytes, length, 1, &outer);
    if (r != CARD_CORE_OK) return r;
    if (outer.tag != tag) return CARD_CORE_BAD_ARGUMENT;
    if (outer.length == 0u || outer.value[0] != CORE_FORM_BYTE) return CARD_CORE_UNSUPPORTED;
    /* A value shorter than the skipped bytes leaves an empty sequence,
     * which reads as missing elements. */
    skip = outer.length < skipped ? outer.length : skipped;
    inner->value = outer.value + skip;
    inner->length = outer.length - skip;
    return CARD_CORE_OK;
}

/* The first `count` elements of the sequence, carrying `tags` in order. */
static int32_t read_fixed(const struct core_element* inner, uint32_t count, const uint8_t* tags,
                          struct core_element* out) {
    uint32_t i;
    const int32_t r = core_read_elements(inner->value, inner->length, count, out);
    if (r != CARD_CORE_OK) return r;
    for (i = 0; i < count; ++i)
        if (out[i].tag != tags[i]) return CARD_CORE_MALFORMED;
    return CARD_CORE_OK;
}

void core_compare_orientation(const uint8_t* moc_template, uint32_t template_length, const uint8_t* data,
                              uint32_t data_length, struct card_core_decision* decision) {
    static const uint8_t template_tags[4] = {CORE_PAIR_ELEMENT, CORE_PARAMETER_ELEMENT, CORE_ANGLE_ELEMENT,
                                             CORE_STRENGTH_ELEMENT};
    static const uint8_t data_tags[3] = {CORE_PAIR_ELEMENT, CORE_ANGLE_ELEMENT, CORE_STRENGTH_ELEMENT};
    struct core_element inner, enrolled[4], received[3];
    uint32_t pair_weight, angle_weight, strength_weight, threshold, weight_sum;
    uint32_t p, a, s, o, aw, sw, u, root, combined, n, i;
    int32_t agreeing = 0, disagreeing = 0, close = 0, far = 0;

    decision->code = open_outer(moc_template, template_length, CORE_TEMPLATE_TAG, CORE_TEMPLATE_PREFIX, &inner);
    if (decision->code != CARD_CORE_OK) return;
    decision->code = read_fixed(&inner, 4, template_tags, enrolled);
    if (decision->code != CARD_CORE_OK) return;
    decision->code = open_outer(data, data_length, CORE_DATA_TAG, CORE_DATA_PREFIX, &inner);
    if (decision->code != CARD_CORE_OK) return;
    decision->code = read_fixed(&inner, 3, data_tags, received);
    if (decision->code != CARD_CORE_OK) return;

    pair_weight = core_byte_at(&enrolled[1], 1);
    angle_weight = core_byte_at(&enrolled[1], 2);
    strength_weight = core_byte_at(&enrolled[1], 3);
    threshold = core_byte_at(&enrolled[1], 4);
    weight_sum = pair_weight + angle_weight + strength_weight;
    if (weight_sum == 0u) {
        decision->code = CARD_CORE_NO_DATA;
        return;
    }

    p = core_pair_agreement(enrolled[0].value, enrolled[0].length, received[0].value, received[0].length,
                            PAIR_SCORE_LIMIT);
    /* Over the blocks of the enrolled grid; blocks past the end of any
     * other grid read as 0 and are left out by their strength. */
    n = enrolled[2].length;
    for (i = 0; i < n; ++i) {
        const int32_t es = (int32_t)core_byte_at(&enrolled[3], i);
        const int32_t vs = (int32_t)core_byte_at(&received[2], i);
        int32_t d, e;
        if (es == 0 || vs == 0) continue;
        d = angle_difference(core_byte_at(&enrolled[2], i), core_byte_at(&received[1], i));
        if (d >= -ANGLE_REACH && d <= ANGLE_REACH) ++agreeing;
        else ++disagreeing;
        if (d < -STRENGTH_ANGLE_REACH || d > STRENGTH_ANGLE_REACH) continue;
        e = es > vs ? es - vs : vs - es;
        if (e < STRENGTH_CLOSE) ++close;
        else if (e > STRENGTH_FAR) ++far;
    }
    a = limit_to_byte((agreeing - disagreeing + ANGLE_AGREEMENT_OFFSET) / 2);
    s = limit_to_byte(close - far + STRENGTH_AGREEMENT_OFFSET);

    o = pair_weight * p / weight_sum;
    aw = angle_weight * a / weight_sum;
    sw = strength_weight * s / weight_sum;
    u = o * o + aw * aw + sw * sw;
    if (u < threshold * threshold) return;
    root = integer_root(u);
    combined = (root - threshold) / 2u + 51u;
    decision->score = (int32_t)(combined < 100u ? combined : 100u);
}
