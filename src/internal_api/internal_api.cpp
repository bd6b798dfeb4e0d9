/*
 * Names result and placement codes, and runs one image through copy, crop, context, extraction,
 * placement and quality in that order. The stages after the crop share one context, held in the
 * caller's result record, so a later stage can use what an earlier one stored there. A failing
 * stage ends the run through one exit that destroys the context and reports the step; an image too
 * small for placement or quality does not count as a failure.
 */
#include "internal_api/internal_api.h"

#include "common/fp_guard.h"

namespace qv {

const char* result_name(result code) {
    switch (code) {
    case QV_OK: return "QV_OK";
    case QV_ERR_WRONG_SIZE: return "QV_ERR_WRONG_SIZE";
    case QV_ERR_NO_DATA: return "QV_ERR_NO_DATA";
    case QV_ERR_MALFORMED: return "QV_ERR_MALFORMED";
    case QV_ERR_NO_MEMORY: return "QV_ERR_NO_MEMORY";
    case QV_ERR_WRONG_PREFIX: return "QV_ERR_WRONG_PREFIX";
    case QV_ERR_UNSUPPORTED: return "QV_ERR_UNSUPPORTED";
    case QV_ERR_BAD_ARGUMENT: return "QV_ERR_BAD_ARGUMENT";
    default: return nullptr;
    }
}

const char* placement_name(std::int32_t code) {
    switch (code) {
    case PLACEMENT_WELL_PLACED: return "well placed";
    case PLACEMENT_TOP_WEAKEST: return "top half weakest";
    case PLACEMENT_BOTTOM_WEAKEST: return "bottom half weakest";
    case PLACEMENT_LEFT_WEAKEST: return "left half weakest";
    case PLACEMENT_RIGHT_WEAKEST: return "right half weakest";
    case PLACEMENT_NO_FINGER: return "no finger";
    case 0: return "not checked (image smaller than 180 x 180)";
    default: return nullptr;
    }
}

namespace {

// Needs a context field that is null or owned: analyse_image clears the record first, so a failure
// before create_context has nothing to destroy.
result fail(image_analysis* out, analysis_step* failed, analysis_step step, result code) {
    destroy_context(&out->context);
    if (failed != nullptr) *failed = step;
    return code;
}

}  // namespace

result analyse_image(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                     image_analysis* out, analysis_step* failed) {
    const floating_point_guard guard;
    if (failed != nullptr) *failed = analysis_step::none;
    // Null pixels pass only with a zero side; this return leaves *out untouched and *failed at
    // none.
    if (out == nullptr || (pixels == nullptr && width != 0 && height != 0)) return QV_ERR_BAD_ARGUMENT;
    *out = image_analysis{};
    // Widened before multiplying: with a 64-bit size_t, 65536 x 65536 gives 2^32 and not 0.
    const std::size_t area = static_cast<std::size_t>(width) * height;
    auto* copy = qv_allocate_array<std::uint8_t>(area);
    if (copy == nullptr) return fail(out, failed, analysis_step::crop, QV_ERR_NO_MEMORY);
    for (std::size_t i = 0; i < area; ++i) copy[i] = pixels[i];
    result r = crop_image_window(copy, width, height, &out->crop_width, &out->crop_height, &out->crop_x, &out->crop_y);
    analysis_step step = analysis_step::crop;
    if (r == QV_OK) {
        step = analysis_step::context;
        out->context = create_context(CONTEXT_FROM_IMAGE, copy, out->crop_width, out->crop_height, 500, 500);
        if (out->context == nullptr) r = QV_ERR_NO_MEMORY;
    }
    // Released on success and failure alike; the context is used after this, so it must not point
    // into copy.
    qv_release(copy);
    if (r != QV_OK) return fail(out, failed, step, r);
    r = extract_minutiae(out->context);
    if (r != QV_OK) return fail(out, failed, analysis_step::extraction, r);
    // The query answers "no finger" with 14, the same number as "top half
    // weakest"; the code cached in the context tells the two apart.  A
    // QV_ERR_BAD_ARGUMENT means an image under 180 x 180: not checked.
    std::int32_t code = 0;
    r = get_placement_code(out->context, &code);
    if (r == QV_OK) out->placement = out->context->placement_code;
    else if (r != QV_ERR_BAD_ARGUMENT) return fail(out, failed, analysis_step::placement, r);
    out->quality_result = assess_quality(out->context, &out->quality, nullptr, nullptr);
    // QV_ERR_BAD_ARGUMENT stays in quality_result while the call still returns QV_OK, so callers
    // must look there before using quality.
    if (out->quality_result != QV_OK && out->quality_result != QV_ERR_BAD_ARGUMENT)
        return fail(out, failed, analysis_step::quality, out->quality_result);
    return QV_OK;
}

}  // namespace qv
