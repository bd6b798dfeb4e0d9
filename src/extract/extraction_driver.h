// The extraction pipeline behind extract_minutiae, exposed for tests.
#pragma once
#include <cstdint>

#include "extract/binary_image.h"
#include "extract/raw_minutia.h"
#include "extract/work_buffers.h"

namespace qv {

// Negative results of the pipeline (positive is the direction score).
constexpr std::int32_t EXTRACT_BLOCK_ORIENTATION_FAILED = -26;
constexpr std::int32_t EXTRACT_REGULARISATION_FAILED = -5;
constexpr std::int32_t EXTRACT_BINARISATION_FAILED = -22;
constexpr std::int32_t EXTRACT_CONTOUR_BUFFER_FAILED = -1;
constexpr std::int32_t EXTRACT_GAP_CHECK_FAILED = -1;

// Fills work with 255 - gray, runs the pipeline in its own buffers and
// hands the surviving minutiae over as codes (at most
// MINUTIA_CODE_CAPACITY); when the pipeline ran, the work image ends
// inverted (ridge 0, background 255).  The direction score, or a negative
// internal code.  The internal codes of memory exhaustion and of stage
// failures overlap (-1, -5), so *out_of_memory (when given) tells them apart.
std::int32_t run_extraction(const std::uint8_t* gray, std::uint32_t height, std::uint32_t width,
                            std::uint32_t* codes, std::int32_t* code_count, std::uint8_t* work,
                            bool* out_of_memory = nullptr);

// Smoothing, block orientation, regularisation, binarisation, detection,
// filtering and the ridge gap check, in place on the work image.
std::int32_t extraction_pipeline(std::uint8_t** rows, std::uint8_t** scratch_lines,
                                 std::uint32_t width, std::uint32_t height,
                                 extraction_buffers* buffers, raw_minutia* raw,
                                 std::int32_t* raw_count, bool* out_of_memory = nullptr);

// Sort, broken ridges, false bifurcations, edge fragments; then every
// removal mark (-1, -2) becomes 0.
void filter_minutiae(const binary_image& image, raw_minutia* raw, std::int32_t n,
                     std::uint32_t* codes);

}  // namespace qv
