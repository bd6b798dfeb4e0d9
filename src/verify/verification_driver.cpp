// Verification driver: checks that a finger is there, reads the enrolment
// header and hands it to the branch that the header selects.
#include "verify/verification_driver.h"

#include "assess/finger_placement.h"
#include "common/fp_guard.h"
#include "extract/extract_minutiae.h"
#include "verify/capture_figure.h"
#include "verify/orientation_branch.h"
#include "verify/reference_tile_search.h"
#include "verify/tile_windows.h"

namespace qv {

result build_data_for_header(feature_context* context, const parsed_header* parsed, std::uint8_t** data,
                             std::int32_t* data_length, bool extracted, capture_figure* figure) {
    if (parsed->data_mode != 0) return build_tile_windows(context, parsed, data, data_length, extracted, figure);
    const result r = build_orientation_data(context, parsed, data, data_length);
    if (r == QV_OK && figure != nullptr) figure->data_length = *data_length;
    return r;
}

namespace {

// A shared extraction serves many headers: the first that searches for its
// reference tile builds the search's windows, and the others reuse them.
// The orientation branch searches its canvas, which the first header of
// that branch builds.
result share_reference_search(feature_context* context, const parsed_header& parsed) {
    if (parsed.data_mode == 0) return context->canvas != nullptr ? prepare_reference_search(context->canvas) : QV_OK;
    const bool searched = parsed.tile_count > 0 && parsed.tile_count <= static_cast<std::int32_t>(TILE_SLOTS);
    return searched ? prepare_reference_search(context) : QV_OK;
}

// extracted: the context's features were built by prepare_shared_verification;
// keep_search: the search's windows are kept in it for later headers.
// figure, when given, gets the header's part of the capture's figure.
result build_for_header(feature_context* context, const std::uint8_t* header, std::int32_t header_length,
                        bool check_finger, bool extracted, bool keep_search, std::uint8_t** data,
                        std::int32_t* data_length, capture_figure* figure) {
    floating_point_guard guard;
    parsed_header parsed;
    // Without a parameter element the header selects the tile branch.
    reset_parsed_header(&parsed);
    // A negative length would pass an unsigned size check as a huge buffer.
    if (context == nullptr || header == nullptr || data == nullptr || data_length == nullptr ||
        header_length < MIN_HEADER_BYTES)
        return QV_ERR_BAD_ARGUMENT;
    *data = nullptr;
    *data_length = 0;
    if (figure != nullptr) {
        figure->reference_score = -1;
        figure->reference_step = figure->windows = figure->windows_inside = figure->data_length = 0;
    }

    // The header is read only once a finger is known to be there: a blank
    // sensor gives no data whatever the header holds.
    if (check_finger) {
        std::int32_t present = 0;
        const result r = query_finger_present(context, &present);
        if (r != QV_OK || present == 0) return r;
    }

    result r = parse_enrolment_header(header, static_cast<std::uint32_t>(header_length), &parsed);
    if (r == QV_OK && keep_search) r = share_reference_search(context, parsed);
    if (r != QV_OK) return r;
    return build_data_for_header(context, &parsed, data, data_length, extracted, figure);
}

}  // namespace

result build_verification_data(feature_context* context, const std::uint8_t* header,
                               std::int32_t header_length, std::uint8_t** data,
                               std::int32_t* data_length) {
    return build_for_header(context, header, header_length, true, false, false, data, data_length, nullptr);
}

result prepare_shared_verification(feature_context* context, std::int32_t* present) {
    floating_point_guard guard;
    if (context == nullptr || present == nullptr) return QV_ERR_BAD_ARGUMENT;
    *present = 0;
    const result r = query_finger_present(context, present);
    if (r != QV_OK) return r;
    return extract_minutiae(context);
}

result build_shared_verification_data(feature_context* context, const std::uint8_t* header,
                                      std::int32_t header_length, bool check_finger,
                                      std::uint8_t** data, std::int32_t* data_length,
                                      capture_figure* figure, bool keep_search) {
    return build_for_header(context, header, header_length, check_finger, true, keep_search, data, data_length,
                            figure);
}

}  // namespace qv
