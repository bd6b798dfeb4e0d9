/*
 * Runs the library's analysis on a grey image and turns its plain result into types that clean up
 * and report for themselves. A failing step becomes a library_error worded after that step, while
 * a success moves the context into a context_ptr, whose deleter hands it back to the library. The
 * placement code stays a number in the result and is put into words on request.
 */
#include "analysis.h"

#include "internal_api/internal_api.h"
#include "decode.h"

namespace qvtool {

void context_deleter::operator()(qv::feature_context* context) const { qv::destroy_context(&context); }

analysis analyse_image(const gray_image& image) {
    qv::image_analysis found{};
    qv::analysis_step failed = qv::analysis_step::none;
    const qv::result r = qv::analyse_image(image.pixels.data(), image.width, image.height, &found, &failed);
    if (r != QV_OK) {
        // This wording stands when the library reports a failure without naming a step.
        const char* what = "analysing the image failed";
        switch (failed) {
        case qv::analysis_step::crop: what = "cropping the image failed"; break;
        case qv::analysis_step::context: what = "building the feature context failed"; break;
        case qv::analysis_step::extraction: what = "the minutiae extraction failed"; break;
        case qv::analysis_step::placement: what = "the finger placement check failed"; break;
        case qv::analysis_step::quality: what = "the quality score failed"; break;
        case qv::analysis_step::none: break;
        }
        throw library_error(std::string(what) + ": " + result_name(r), r);
    }
    analysis out;
    out.crop = {found.crop_x, found.crop_y, found.crop_width, found.crop_height};
    // From here the context_ptr owns the context, so found.context must not be destroyed
    // separately.
    out.context.reset(found.context);
    out.placement = found.placement;
    out.quality = found.quality;
    out.quality_result = found.quality_result;
    return out;
}

std::string placement_words(std::int32_t code) {
    const char* name = qv::placement_name(code);
    // A code the library has no name for still gives readable text, such as "placement code 42".
    return name != nullptr ? name : "placement code " + std::to_string(code);
}

}  // namespace qvtool
