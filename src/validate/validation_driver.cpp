// Validation driver: builds the verification data of the image as the
// card's host would and runs the card's comparison on it.
#include "validate/validation_driver.h"

#include "common/allocation.h"
#include "common/fp_guard.h"
#include "format/card_format.h"
#include "format/enrolment_header.h"
#include "validate/orientation_comparison.h"
#include "validate/tile_comparison.h"
#include "verify/verification_driver.h"

namespace qv {

namespace {

// Templates are held to the same shortest length as headers.
constexpr std::int32_t MIN_TEMPLATE_BYTES = MIN_HEADER_BYTES;

// The template's first byte and the header's data mode choose the comparison.
comparison_kind chosen_comparison(const parsed_header& parsed, const std::uint8_t* moc_template) {
    if (moc_template[0] == RAW_TEMPLATE_MARK) return comparison_kind::raw;
    if (moc_template[0] != TEMPLATE_TAG) return comparison_kind::none;
    return parsed.data_mode != 0 ? comparison_kind::tile : comparison_kind::orientation;
}

result compare_with_template(comparison_kind kind, const std::uint8_t* moc_template,
                             std::uint32_t template_length, const std::uint8_t* data,
                             std::uint32_t data_length, std::int32_t* score) {
    switch (kind) {
        case comparison_kind::raw:
            return compare_raw_template(moc_template, template_length, data, data_length, score);
        case comparison_kind::tile:
            return compare_tile_template(moc_template, template_length, data, data_length, score);
        case comparison_kind::orientation:
            return compare_orientation_template(moc_template, template_length, data, data_length, score);
        case comparison_kind::none:
            break;
    }
    return QV_ERR_MALFORMED;
}

}  // namespace

result validate_template(feature_context* context, const std::uint8_t* header,
                         std::int32_t header_length, const std::uint8_t* moc_template,
                         std::int32_t template_length, std::int32_t* score,
                         validation_trace* trace) {
    floating_point_guard guard;
    parsed_header parsed;
    reset_parsed_header(&parsed);
    // Negative lengths are refused: read as unsigned they would claim a
    // buffer of gigabytes.
    if (context == nullptr || header == nullptr || moc_template == nullptr || score == nullptr ||
        header_length < MIN_HEADER_BYTES || template_length < MIN_TEMPLATE_BYTES)
        return QV_ERR_BAD_ARGUMENT;
    *score = 0;

    result r = parse_enrolment_header(header, static_cast<std::uint32_t>(header_length), &parsed);
    if (r != QV_OK) return r;
    if (trace != nullptr) {
        trace->header_parsed = true;
        trace->header = parsed;
    }

    std::uint8_t* data = nullptr;
    std::int32_t data_length = 0;
    r = build_data_for_header(context, &parsed, &data, &data_length);
    // A failed build is reported as such, not as a plain non-match; only a
    // build that succeeded without data (no reference found) scores 0.
    if (trace != nullptr) trace->build_code = r;
    if (r != QV_OK || data == nullptr) {
        qv_release(data);
        return r;
    }
    const comparison_kind kind = chosen_comparison(parsed, moc_template);
    r = compare_with_template(kind, moc_template, static_cast<std::uint32_t>(template_length), data,
                              static_cast<std::uint32_t>(data_length), score);
    if (r != QV_OK) *score = 0;
    if (trace != nullptr) {
        trace->data_length = static_cast<std::uint32_t>(data_length);
        decide_with_comparison(kind, moc_template, static_cast<std::uint32_t>(template_length), data,
                               static_cast<std::uint32_t>(data_length), &trace->decision);
    }
    qv_release(data);
    return r;
}

}  // namespace qv
