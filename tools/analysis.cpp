#include "analysis.h"

#include <cstring>

#include "assess/finger_placement.h"
#include "assess/quality.h"
#include "decode.h"
#include "extract/extract_minutiae.h"
#include "interface/image_crop.h"

namespace qvtool {

void context_deleter::operator()(qv::feature_context* context) const { qv::destroy_context(&context); }

namespace {

// Offset of a window of `window` lines along an axis of `n` lines (each
// `m` samples long): the window that leaves out the lines whose mean
// texture adds up to the most, the first of equal ones.
std::uint32_t profile_offset(const std::vector<std::uint8_t>& texture, std::uint32_t width, bool columns,
                             std::uint32_t n, std::uint32_t m, std::uint32_t window) {
    const std::uint32_t excess = n - window;
    std::vector<std::uint32_t> mean(n, 0);
    const auto line_mean = [&](std::uint32_t line) {
        std::uint32_t sum = 0;
        for (std::uint32_t j = 0; j < m; ++j)
            sum += columns ? texture[static_cast<std::size_t>(j) * width + line] : texture[static_cast<std::size_t>(line) * width + j];
        return sum / m;
    };
    for (std::uint32_t i = 0; i < excess; ++i) {
        mean[i] = line_mean(i);
        mean[n - 1 - i] = line_mean(n - 1 - i);
    }
    std::uint32_t best = 0, best_score = 0;
    for (std::uint32_t k = 0; k < excess; ++k) {
        std::uint32_t score = 0;
        for (std::uint32_t i = 0; i < k; ++i) score += mean[i];
        for (std::uint32_t i = k + window; i < n; ++i) score += mean[i];
        if (k == 0 || score > best_score) {
            best = k;
            best_score = score;
        }
    }
    return best;
}

bool same_window(const gray_image& original, const std::uint8_t* cropped, const crop_window& w) {
    if (w.x + w.width > original.width || w.y + w.height > original.height) return false;
    for (std::uint32_t r = 0; r < w.height; ++r)
        if (std::memcmp(original.pixels.data() + static_cast<std::size_t>(w.y + r) * original.width + w.x,
                        cropped + static_cast<std::size_t>(r) * w.width, w.width) != 0)
            return false;
    return true;
}

}  // namespace

crop_window locate_crop(const gray_image& original, const std::uint8_t* cropped, std::uint32_t width,
                        std::uint32_t height) {
    crop_window window;
    window.width = width;
    window.height = height;
    if (width == original.width && height == original.height) return window;
    std::vector<std::uint8_t> texture = original.pixels;
    if (qv::texture_map(texture.data(), original.width, original.height) == QV_OK) {
        if (original.width > width) window.x = profile_offset(texture, original.width, true, original.width, original.height, width);
        if (original.height > height) window.y = profile_offset(texture, original.width, false, original.height, original.width, height);
        if (same_window(original, cropped, window)) return window;
    }
    for (window.y = 0; window.y + height <= original.height; ++window.y)
        for (window.x = 0; window.x + width <= original.width; ++window.x)
            if (same_window(original, cropped, window)) return window;
    window.x = window.y = 0;
    return window;
}

analysis analyse_image(const gray_image& image) {
    analysis out;
    std::vector<std::uint8_t> copy = image.pixels;
    std::uint32_t width = 0, height = 0;
    qv::result r = qv::crop_image(copy.data(), image.width, image.height, &width, &height);
    if (r != QV_OK) throw library_error("cropping the image failed: " + result_name(r), r);
    out.crop = locate_crop(image, copy.data(), width, height);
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
