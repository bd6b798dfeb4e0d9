/*
 * Scores verification data against a template by three measures, pair tables, block angles and
 * block strengths, and turns them into 0 or a match score of 51 to 100. Both inputs go through the
 * same two steps: the outer element is opened, then its inner elements are read at fixed
 * positions. The template also supplies the weights and the threshold. Each measure is scaled by
 * its share of the weights, and the length of the resulting three-part vector is held against the
 * threshold.
 */
#include "validate/orientation_comparison.h"

#include "format/card_format.h"
#include "format/tlv.h"
#include "validate/orientation_agreement.h"
#include "validate/pair_streams.h"

namespace qv {

namespace {

constexpr std::uint32_t PAIR_SCORE_LIMIT = 255;

struct element {
    std::uint32_t tag = 0;
    std::uint32_t length = 0;
    const std::uint8_t* value = nullptr;
    byte_span span() const { return byte_span{value, length}; }
};

// The outer element, its tag and form byte checked, and the sequence of
// inner elements that starts `skipped` bytes into its value.
result open_outer(const std::uint8_t* data, std::uint32_t length, std::uint32_t tag,
                  std::uint32_t skipped, byte_span* inner) {
    // On failure inner is left as it was, so the caller must check the result before using it.
    element outer;
    const result r = find_tlv_element(data, length, 0, &outer.tag, &outer.length, &outer.value);
    if (r != QV_OK) return r;
    if (outer.tag != tag) return QV_ERR_BAD_ARGUMENT;
    // An empty value has no form byte at all.
    if (outer.length == 0 || outer.value[0] != FORMAT_VERSION) return QV_ERR_UNSUPPORTED;
    // A value shorter than the skipped bytes leaves an empty sequence,
    // which the element reader reports as missing elements.
    const std::uint32_t skip = outer.length < skipped ? outer.length : skipped;
    *inner = byte_span{outer.value + skip, outer.length - skip};
    return QV_OK;
}

// The elements at fixed positions 0, 1, ... must carry the given tags.
template <std::uint32_t N>
result read_elements(byte_span inner, const std::uint32_t (&tags)[N], element (&out)[N]) {
    // All N elements are located before a tag is checked, so a missing element is reported ahead
    // of a wrong tag. Elements after the last one asked for are ignored.
    for (std::uint32_t i = 0; i < N; ++i) {
        const result r = find_tlv_element(inner.bytes, inner.length, i, &out[i].tag,
                                          &out[i].length, &out[i].value);
        if (r != QV_OK) return r;
    }
    for (std::uint32_t i = 0; i < N; ++i)
        if (out[i].tag != tags[i]) return QV_ERR_MALFORMED;
    return QV_OK;
}

// Counts up one by one, which is short here: the weighted terms add up to at most 255, so u is at
// most 65025 and the root at most 255.
std::uint32_t integer_sqrt(std::uint32_t u) {
    std::uint32_t r = 0;
    while ((r + 1) * (r + 1) <= u) ++r;
    return r;
}

}  // namespace

result compare_orientation_template(const std::uint8_t* moc_template, std::uint32_t template_length,
                                    const std::uint8_t* data, std::uint32_t data_length,
                                    std::int32_t* score, orientation_figures* figures) {
    if (score == nullptr) return QV_ERR_BAD_ARGUMENT;
    *score = 0;

    byte_span inner{nullptr, 0};
    result r = open_outer(moc_template, template_length, TEMPLATE_TAG, TEMPLATE_PREFIX_BYTES,
                          &inner);
    if (r != QV_OK) return r;
    element enrolled[4];
    r = read_elements(inner,
                      {PAIR_ELEMENT_TAG, PARAMETER_ELEMENT_TAG, ANGLE_ELEMENT_TAG, STRENGTH_ELEMENT_TAG},
                      enrolled);
    if (r != QV_OK) return r;

    r = open_outer(data, data_length, VERIFICATION_TAG, VERIFICATION_PREFIX_BYTES, &inner);
    if (r != QV_OK) return r;
    element verification[3];
    r = read_elements(inner, {PAIR_ELEMENT_TAG, ANGLE_ELEMENT_TAG, STRENGTH_ELEMENT_TAG}, verification);
    if (r != QV_OK) return r;

    // Reads past a short element give 0, so missing weights count as zero weights.
    const byte_span parameters = enrolled[1].span();
    const std::uint32_t pair_weight = parameters.at(1);
    const std::uint32_t angle_weight = parameters.at(2);
    const std::uint32_t strength_weight = parameters.at(3);
    const std::uint32_t threshold = parameters.at(4);
    const std::uint32_t weight_sum = pair_weight + angle_weight + strength_weight;
    // Nothing to weigh: reported as the tile comparison reports it.
    if (weight_sum == 0) return QV_ERR_NO_DATA;

    const std::uint32_t p = compare_pair_streams(enrolled[0].value, enrolled[0].length,
                                                 verification[0].value, verification[0].length,
                                                 PAIR_SCORE_LIMIT);
    // The enrolled angles set the block count. Where the verification arrays are shorter, their
    // strengths read as 0 and those blocks are skipped.
    const std::uint32_t n = enrolled[2].length;
    const std::uint32_t a = angle_agreement(n, enrolled[2].span(), enrolled[3].span(),
                                            verification[1].span(), verification[2].span());
    const std::uint32_t s = strength_agreement(n, enrolled[2].span(), enrolled[3].span(),
                                               verification[1].span(), verification[2].span());

    // Each division rounds down. Weights 2, 1, 1 with scores 200, 120, 80 give 100, 30 and 20, so
    // u is 11300 and its root 106.
    const std::uint32_t o = pair_weight * p / weight_sum;
    const std::uint32_t aw = angle_weight * a / weight_sum;
    const std::uint32_t sw = strength_weight * s / weight_sum;
    const std::uint32_t u = o * o + aw * aw + sw * sw;
    if (figures != nullptr)
        *figures = orientation_figures{p,  a,  s,  pair_weight, angle_weight, strength_weight,
                                       o,  aw, sw, u,           integer_sqrt(u), threshold};
    // Comparing squares gives the same answer as comparing the rounded root, so the subtraction
    // below cannot wrap. A root of 106 against a threshold of 80 scores 26 / 2 + 51 = 64. A
    // non-match is still QV_OK, with the score left at 0.
    if (u < threshold * threshold) return QV_OK;
    const std::uint32_t combined = (integer_sqrt(u) - threshold) / 2 + 51;
    *score = static_cast<std::int32_t>(combined < 100 ? combined : 100);
    return QV_OK;
}

}  // namespace qv
