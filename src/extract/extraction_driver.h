// The extraction pipeline behind extract_minutiae, exposed for tests.
#pragma once
#include <cstdint>

#include "common/result_codes.h"
#include "extract/binary_image.h"
#include "extract/raw_minutia.h"
#include "extract/work_buffers.h"

namespace qv {

// Outcomes of the pipeline: every stage ran, or the negative code of the
// stage that stopped it.
constexpr std::int32_t EXTRACT_COMPLETED = 1;
constexpr std::int32_t EXTRACT_BINARISATION_FAILED = -22;
constexpr std::int32_t EXTRACT_CONTOUR_BUFFER_FAILED = -1;
constexpr std::int32_t EXTRACT_GAP_CHECK_FAILED = -1;

// Fills work with 255 - gray (work may be gray itself), runs the pipeline
// in its own buffers and hands the surviving minutiae over as codes (at
// most MINUTIA_CODE_CAPACITY); when the pipeline ran, the work image ends
// inverted (ridge 0, background 255).  QV_ERR_NO_MEMORY when memory ran out
// (for the work buffers or within the pipeline), else QV_OK with *outcome
// EXTRACT_COMPLETED or a negative stage code.  Memory is told apart by the
// result, because the internal codes of the two overlap (-1).
result run_extraction(const std::uint8_t* gray, std::uint32_t height, std::uint32_t width,
                      std::uint32_t* codes, std::int32_t* code_count, std::uint8_t* work,
                      std::int32_t* outcome);

// Smoothing, block orientation, regularisation, binarisation, detection,
// filtering and the ridge gap check, in place on the work image.
// QV_ERR_NO_MEMORY when the contour buffer cannot be allocated (*outcome
// then EXTRACT_CONTOUR_BUFFER_FAILED), else QV_OK with
// *outcome EXTRACT_COMPLETED or a negative stage code.
result extraction_pipeline(std::uint8_t** rows, std::uint8_t** scratch_lines, std::uint32_t width,
                           std::uint32_t height, extraction_buffers* buffers, raw_minutia* raw,
                           std::int32_t* raw_count, std::int32_t* outcome);

// Sort, broken ridges, false bifurcations, edge fragments; then every
// removal mark (-1, -2) becomes 0.
void filter_minutiae(const binary_image& image, raw_minutia* raw, std::int32_t n,
                     std::uint32_t* codes);

}  // namespace qv
