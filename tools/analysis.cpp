#include "analysis.h"

#include "assess/finger_placement.h"
#include "assess/quality.h"
#include "decode.h"
#include "extract/extract_minutiae.h"
#include "interface/image_crop.h"

namespace qvtool {

void context_deleter::operator()(qv::feature_context* context) const { qv::destroy_context(&context); }

analysis analyse_image(const gray_image& image) {
    analysis out;
    std::vector<std::uint8_t> copy = image.pixels;
    std::uint32_t width = 0, height = 0;
    qv::result r = qv::crop_image_window(copy.data(), image.width, image.height, &width, &height, &out.crop.x, &out.crop.y);
    if (r != QV_OK) throw library_error("cropping the image failed: " + result_name(r), r);
    out.crop.width = width;
    out.crop.height = height;
    out.context.reset(qv::create_context(qv::CONTEXT_FROM_IMAGE, copy.data(), width, height, 500, 500));
    if (!out.context) throw library_error("out of memory", QV_ERR_NO_MEMORY);
    r = qv::extract_minutiae(out.context.get());
    if (r != QV_OK) throw library_error("the minutiae extraction failed: " + result_name(r), r);
    // The query reports "no finger" as 14, the same number as "top half
    // weakest"; the cached code in the context tells the two apart.
    std::int32_t code = 0;
    r = qv::get_placement_code(out.context.get(), &code);
    if (r == QV_OK) out.placement = out.context->placement_code;
    else if (r != QV_ERR_BAD_ARGUMENT)  // 14: smaller than 180 x 180, not checked
        throw library_error("the finger placement check failed: " + result_name(r), r);
    out.quality_result = qv::assess_quality(out.context.get(), &out.quality, nullptr, nullptr);
    if (out.quality_result != QV_OK && out.quality_result != QV_ERR_BAD_ARGUMENT)
        throw library_error("the quality score failed: " + result_name(out.quality_result), out.quality_result);
    return out;
}

std::string placement_words(std::int32_t code) {
    switch (code) {
    case 15: return "well placed";
    case 14: return "top half weakest";
    case 13: return "bottom half weakest";
    case 11: return "left half weakest";
    case 7: return "right half weakest";
    case -1: return "no finger";
    case 0: return "not checked (image smaller than 180 x 180)";
    default: return "placement code " + std::to_string(code);
    }
}

}  // namespace qvtool
