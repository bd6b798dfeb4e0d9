#include "extract/extraction_driver.h"

#include <cstring>

#include "common/allocation.h"
#include "common/wipe.h"
#include "extract/extract_minutiae.h"
#include "extract/extraction_output.h"
#include "extract/extraction_stages.h"
#include "extract/minutia_detection.h"
#include "extract/minutia_filters.h"
#include "extract/pixel_maps.h"

namespace qv {
namespace {

constexpr std::int32_t SMOOTHING_SIZE = 5;
constexpr std::int32_t CONTRAST_PERCENT = 30;
constexpr double GAP_REACH_FACTOR = 4.0;

// Hangs the packed half-resolution image on the context: packed from the
// final work image, or all ones (no ridge anywhere) after a failed
// pipeline, when work is null.
result set_ridge_bits(feature_context* context, const std::uint8_t* work) {
    const std::uint32_t bits_width = ridge_bits_width_for(context->gray_width);
    const std::uint32_t bits_height = ridge_bits_height_for(context->gray_height);
    const std::size_t size = static_cast<std::size_t>(bits_width / 8) * bits_height;
    auto* bits = static_cast<std::uint8_t*>(qv_allocate(size));
    // The context is touched only after the allocation succeeds, so a failure leaves its
    // ridge_bits fields as they were.
    if (bits == nullptr) return QV_ERR_NO_MEMORY;
    if (work == nullptr)
        std::memset(bits, 0xFF, size);
    else
        pack_ridge_bits(work, context->gray_width, context->gray_height, bits);
    context->ridge_bits = bits;
    context->ridge_bits_width = bits_width;
    context->ridge_bits_height = bits_height;
    context->ridge_bits_x_dpi = RIDGE_BITS_DPI;
    context->ridge_bits_y_dpi = RIDGE_BITS_DPI;
    return QV_OK;
}

}  // namespace

void filter_minutiae(const binary_image& image, raw_minutia* raw, std::int32_t n,
                     std::uint32_t* codes) {
    // Sorting comes first because the later filters look for neighbours by array position. They
    // mark entries with -1 or -2 instead of clearing them, since remove_edge_fragments still draws
    // the -1 endings into the image. The marks become 0 only when all filters are done.
    sort_minutiae(raw, n);
    remove_broken_ridges(image, raw, n);
    remove_false_bifurcations(image, raw, n);
    remove_edge_fragments(image, raw, n, codes);
    for (std::int32_t i = 0; i < n; ++i)
        if (raw[i].kind == -1 || raw[i].kind == -2) raw[i].kind = 0;
}

result extraction_pipeline(std::uint8_t** rows, std::uint8_t** scratch_lines, std::uint32_t width,
                           std::uint32_t height, extraction_buffers* buffers, raw_minutia* raw,
                           std::int32_t* raw_count, std::int32_t* outcome) {
    *raw_count = 0;
    const auto w = static_cast<std::int32_t>(width);
    const auto h = static_cast<std::int32_t>(height);
    smooth_box(rows, w, h, scratch_lines[0], SMOOTHING_SIZE);
    block_orientation(rows, w, h, BLOCK_SIDE, buffers->direction_map, buffers->block_energy, CONTRAST_PERCENT);
    regularise_directions(buffers->direction_map, buffers->direction_copy, buffers->bw, buffers->bh);
    *outcome = EXTRACT_BINARISATION_FAILED;
    if (binarise_ridges(buffers->direction_map, BLOCK_SIDE, w, h, scratch_lines, rows) <= 0)
        return QV_OK;

    auto* contour = qv_allocate_array<std::uint32_t>(CONTOUR_BUFFER_WORDS);
    if (contour == nullptr) {
        *outcome = EXTRACT_CONTOUR_BUFFER_FAILED;
        return QV_ERR_NO_MEMORY;
    }
    const binary_image image{rows, w, h};
    detect_minutiae(rows, w, h, raw, raw_count, contour);
    filter_minutiae(image, raw, *raw_count, contour);
    const std::int32_t removed = check_ridge_gaps(image, raw, *raw_count, GAP_REACH_FACTOR);
    qv_release(contour);
    *outcome = removed < 0 ? EXTRACT_GAP_CHECK_FAILED : EXTRACT_COMPLETED;
    return QV_OK;
}

result run_extraction(const std::uint8_t* gray, std::uint32_t height, std::uint32_t width,
                      std::uint32_t* codes, std::int32_t* code_count, std::uint8_t* work,
                      std::int32_t* outcome) {
    const std::size_t area = static_cast<std::size_t>(width) * height;
    invert_pixels(gray, work, area);

    extraction_buffers buffers{};
    const work_buffer_code allocated = allocate_extraction_buffers(&buffers, work, width, height);
    const bool ran = allocated == WORK_BUFFERS_READY;
    // The buffers fail to allocate only when memory runs out.
    result r = QV_ERR_NO_MEMORY;
    *outcome = allocated;
    if (ran)
        r = extraction_pipeline(buffers.row_table, buffers.scratch_lines, width, height, &buffers,
                                buffers.raw, &buffers.raw_count, outcome);
    // Whatever survived is handed over, also after a stage failure.
    *code_count = collect_minutia_codes(buffers.raw, ran ? buffers.raw_count : 0, REQUESTED_MINUTIAE,
                                        codes, MINUTIA_CODE_CAPACITY);
    if (ran) {
        flip_ridge_pixels(work, area);
        release_extraction_buffers(&buffers);
    }
    secure_wipe(buffers.raw, sizeof buffers.raw);
    return r;
}

result extract_minutiae(feature_context* context) {
    if (context == nullptr) return QV_ERR_BAD_ARGUMENT;
    // Both buffers are set only by an extraction that finished (which may
    // have used up the gray image).
    if (context->ridge_map != nullptr && context->ridge_bits != nullptr) return QV_OK;
    if (context->gray == nullptr) return QV_ERR_BAD_ARGUMENT;
    const std::uint32_t width = context->gray_width, height = context->gray_height;
    const std::size_t area = static_cast<std::size_t>(width) * height;
    // run_extraction reads the gray image only to fill the work image, a
    // pixel onto the same pixel, so the two may be one buffer.
    const std::uint8_t* gray = context->gray;
    std::uint8_t* work = nullptr;
    if (context->gray_reusable) {
        work = context->gray;
        context->gray = nullptr;
    } else {
        work = static_cast<std::uint8_t*>(qv_allocate(area));
        if (work == nullptr) return QV_ERR_NO_MEMORY;
    }

    std::uint32_t codes[MINUTIA_CODE_CAPACITY];
    std::int32_t code_count = 0;
    std::int32_t outcome = 0;
    const result run = run_extraction(gray, height, width, codes, &code_count, work, &outcome);
    // A pipeline that ran out of memory must not pass for an image without
    // ridges: its all-ones fallback would enrol noise as a finger.
    if (run != QV_OK) {
        qv_release(work);
        secure_wipe(codes, sizeof codes);
        return QV_ERR_NO_MEMORY;
    }

    result status = QV_OK;
    if (outcome < 0) {
        // The pipeline failed: an image without ridges and no minutiae.
        if (context->ridge_bits == nullptr) status = set_ridge_bits(context, nullptr);
    } else {
        if (context->minutiae == nullptr)
            status = build_minutia_list(codes, code_count, &context->minutiae, &context->minutia_count);
        if (status == QV_OK && context->ridge_bits == nullptr) status = set_ridge_bits(context, work);
    }
    // The work image becomes the ridge map in place (1 = no ridge).
    mark_background_pixels(work, area);
    qv_release(context->ridge_map);
    context->ridge_map = work;
    secure_wipe(codes, sizeof codes);
    return status;
}

}  // namespace qv
