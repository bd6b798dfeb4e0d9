/* The card's decision: the template's first byte and the data's form
 * choose the comparison, which then reads both strings itself. */
#include "card_core.h"

#include "core_parts.h"

/* Orientation data: outer C7 whose value starts with the form byte and
 * holds elements 01, 03 and 04 first, in that order. */
static int is_orientation_data(const uint8_t* data, uint32_t length) {
    static const uint32_t tags[3] = {CORE_PAIR_ELEMENT, CORE_ANGLE_ELEMENT, CORE_STRENGTH_ELEMENT};
    struct core_element outer, inner[3];
    uint32_t i;
    if (data == 0 || length == 0u) return 0;
    if (core_read_elements(data, length, 1, &outer) != CARD_CORE_OK) return 0;
    /* The length test must precede the look at the first value byte, which an empty element does
       not have. */
    if (outer.tag != CORE_DATA_TAG || outer.length == 0u || outer.value[0] != CORE_FORM_BYTE) return 0;
    /* Fewer than three elements make the read fail, which means no orientation data here, not an
       error. Further elements after the third are not looked at. */
    if (core_read_elements(outer.value + CORE_DATA_PREFIX, outer.length - CORE_DATA_PREFIX, 3, inner) !=
        CARD_CORE_OK)
        return 0;
    for (i = 0; i < 3u; ++i)
        if (inner[i].tag != tags[i]) return 0;
    return 1;
}

/* A raw template decides alone, whatever the data looks like. For a C6 template, data that is not
   orientation data, even null or malformed, goes to the tile comparison, which then has to judge
   it. */
static int32_t comparison_kind(const uint8_t* moc_template, uint32_t template_length, const uint8_t* data,
                               uint32_t data_length) {
    if (moc_template == 0 || template_length == 0u) return CARD_CORE_KIND_NONE;
    if (moc_template[0] == CORE_RAW_MARK) return CARD_CORE_KIND_RAW;
    if (moc_template[0] != CORE_TEMPLATE_TAG) return CARD_CORE_KIND_NONE;
    return is_orientation_data(data, data_length) ? CARD_CORE_KIND_ORIENTATION : CARD_CORE_KIND_TILE;
}

int32_t card_core_compare(const uint8_t* moc_template, uint32_t template_length, const uint8_t* data,
                          uint32_t data_length, struct card_core_decision* decision) {
    if (decision == 0) return CARD_CORE_BAD_ARGUMENT;
    /* Code and score start from known values because the comparisons return nothing and report
       through this struct. After the null check above, each path fills code, score and kind. */
    decision->code = CARD_CORE_OK;
    decision->score = 0;
    decision->kind = comparison_kind(moc_template, template_length, data, data_length);
    switch (decision->kind) {
    case CARD_CORE_KIND_TILE:
        core_compare_tile(moc_template, template_length, data, data_length, decision);
        break;
    case CARD_CORE_KIND_RAW:
        core_compare_raw(moc_template, template_length, data, data_length, decision);
        break;
    case CARD_CORE_KIND_ORIENTATION:
        core_compare_orientation(moc_template, template_length, data, data_length, decision);
        break;
    default:
        decision->code = CARD_CORE_MALFORMED;
        break;
    }
    /* A comparison may have set a score before it failed; clearing it keeps a failed decision from
       carrying one. */
    if (decision->code != CARD_CORE_OK) decision->score = 0;
    return decision->code;
}
