/*
 * Runs one enrolment from gray image to finished buffers: optional quality score, extraction into
 * the context, then the header and template. The first stage that fails ends the run and its code
 * is returned.
 */
#include "enrol/enrol_image.h"

#include "assess/quality.h"
#include "common/fp_guard.h"
#include "enrol/enrol_features.h"
#include "extract/extract_minutiae.h"
#include "format/security_levels.h"

namespace qv {

result enrol_image(feature_context* context, std::int32_t format, std::int32_t far_value,
                   std::int32_t* quality, std::uint8_t** header, std::int32_t* header_length,
                   std::uint8_t** moc_template, std::int32_t* template_length) {
    if (context == nullptr || header == nullptr || header_length == nullptr ||
        moc_template == nullptr || template_length == nullptr || format != FORMAT_MOC_TILES)
        return QV_ERR_BAD_ARGUMENT;
    // No arithmetic of the pipeline may trap, whatever the caller's masks.
    const floating_point_guard guard;

    // The rate is resolved before the outputs are cleared, so an unsupported rate leaves the
    // caller's values untouched.
    const security_level* level = select_security_level(far_value);
    if (level == nullptr) return QV_ERR_UNSUPPORTED;
    *header = nullptr;
    *header_length = 0;
    *moc_template = nullptr;
    *template_length = 0;
    if (quality != nullptr) *quality = 0;
    if (context->gray == nullptr) return QV_ERR_BAD_ARGUMENT;

    result r = QV_OK;
    // A null quality pointer skips the assessment altogether; otherwise its failure stops the
    // enrolment before extraction starts.
    if (quality != nullptr) {
        r = assess_quality(context, quality, nullptr, nullptr);
        if (r != QV_OK) return r;
    }
    r = extract_minutiae(context);
    if (r != QV_OK) return r;
    return enrol_features(context, level, header, header_length, moc_template, template_length);
}

}  // namespace qv
