/*
 * Judges captures by running each image through the library's check and intake and having the
 * resulting context described against an enrolment header. The figures of several captures then go
 * to the library's chooser, which returns an index. Choice and report both use the default capture
 * rule, so the rank a user reads is the one the choice is based on.
 */
#include "capture/capture_ranking.h"

#include "analysis.h"
#include "decode.h"
#include "internal_api/internal_api.h"

namespace qvtool {

qv::capture_figure capture_figure_of(const gray_image& image, const std::vector<std::uint8_t>& header) {
    const fingerprint_image record{static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height), 500, 500, 0, 0, 0,
                                   image.pixels.data()};
    qv::feature_context* context = nullptr;
    qv::result r = qv::check_image(&record);
    // Each step runs only while the result is still QV_OK, so the first failure is the one
    // reported.
    if (r == QV_OK) r = qv::intake_image(&record, &context);
    qv::capture_figure figure;
    if (r == QV_OK) r = qv::describe_capture(context, header.data(), static_cast<std::int32_t>(header.size()), &figure);
    // Destroying the context before the check below covers both outcomes; after a failed image
    // check the pointer is still null.
    qv::destroy_context(&context);
    if (r != QV_OK) throw library_error("the capture's figure failed: " + result_name(r), r);
    return figure;
}

std::size_t best_capture(const std::vector<qv::capture_figure>& figures) {
    return qv::choose_capture(figures.data(), figures.size(), qv::default_capture_rule());
}

report capture_figure_report(const qv::capture_figure& f) {
    return report::object()
        .set("finger_present", f.present != 0)
        .set("placement", f.placement)
        .set("placement_words", placement_words(f.placement))
        .set("quality", f.quality)
        .set("reference_score", f.reference_score)
        .set("reference_step", f.reference_step)
        .set("windows", f.windows)
        .set("windows_inside", f.windows_inside)
        .set("data_length", f.data_length)
        .set("rank", report(static_cast<long long>(qv::capture_rank(f, qv::default_capture_rule()))));
}

}  // namespace qvtool
