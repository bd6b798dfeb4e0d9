/*
 * Gathers the figures by which several captures can be compared before one is sent, and picks
 * among them. For one capture, the context is prepared, the image is judged by itself, and a trial
 * build of the verification data supplies the rest; the data itself is then released. Ranking
 * works on the finished figures alone and touches no context.
 */
#include "verify/capture_figure.h"

#include "assess/finger_placement.h"
#include "assess/quality.h"
#include "common/allocation.h"
#include "common/fp_guard.h"
#include "verify/verification_driver.h"

namespace qv {

result assess_capture_image(feature_context* context, capture_figure* figure) {
    const floating_point_guard guard;
    if (context == nullptr || figure == nullptr) return QV_ERR_BAD_ARGUMENT;
    figure->present = 0;
    figure->placement = 0;
    figure->quality = 0;
    result r = finger_present(context, &figure->present);
    // An image too small for the placement check has neither code nor quality.
    if (r == QV_ERR_BAD_ARGUMENT) return QV_OK;
    if (r != QV_OK) return r;
    figure->placement = context->placement_code;
    std::int32_t quality = 0;
    r = assess_quality(context, &quality, nullptr, nullptr);
    if (r == QV_OK) figure->quality = quality;
    // An image that the quality step refuses as a bad argument still counts as assessed: its
    // quality stays 0 and its placement is kept.
    return r == QV_ERR_BAD_ARGUMENT ? QV_OK : r;
}

result describe_capture(feature_context* context, const std::uint8_t* header,
                        std::int32_t header_length, capture_figure* figure) {
    if (context == nullptr || header == nullptr || figure == nullptr) return QV_ERR_BAD_ARGUMENT;
    *figure = capture_figure{};
    std::int32_t present = 0;
    result r = prepare_shared_verification(context, &present);
    if (r != QV_OK) return r;
    r = assess_capture_image(context, figure);
    // Without a finger nothing is built, so data_length stays 0 and choose_capture passes over the
    // capture.
    if (r != QV_OK || figure->present == 0) return r;
    std::uint8_t* data = nullptr;
    std::int32_t length = 0;
    r = build_shared_verification_data(context, header, header_length, true, &data, &length, figure, false);
    qv_release(data);
    return r;
}

capture_rule default_capture_rule() { return capture_rule{}; }

std::int64_t capture_rank(const capture_figure& figure, const capture_rule& rule) {
    // Widened before multiplying, so no single product overflows. The default weights 1, 0, 0
    // leave the reference score alone: 700 ranks 700, an unsearched capture -1.
    return static_cast<std::int64_t>(rule.reference_weight) * figure.reference_score +
           static_cast<std::int64_t>(rule.quality_weight) * figure.quality +
           static_cast<std::int64_t>(rule.inside_weight) * figure.windows_inside;
}

std::size_t choose_capture(const capture_figure* figures, std::size_t count, const capture_rule& rule) {
    if (figures == nullptr) return 0;
    std::size_t best = count;
    for (std::size_t i = 0; i < count; ++i) {
        const capture_figure& f = figures[i];
        if (f.present == 0 || f.data_length == 0) continue;
        // Testing best == count first keeps figures[count] from being read. The strict comparison
        // keeps the earlier of equals: ranks 500, 700, 700 give index 1.
        if (best == count || capture_rank(f, rule) > capture_rank(figures[best], rule)) best = i;
    }
    return best;
}

}  // namespace qv
