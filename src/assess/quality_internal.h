// Steps of the quality score, reachable from the tests.  Images are bytes,
// row after row, with the row length equal to the width.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/feature_context.h"

namespace qv {

constexpr std::uint32_t QUALITY_SQUARE = 180;        // side of the scored direction image
constexpr std::uint32_t QUALITY_MIN_SIDE = 192;
constexpr std::uint32_t QUALITY_CROP_SIDE = 196;
constexpr std::uint32_t CONSISTENCY_THRESHOLD = 100;
constexpr std::uint32_t CONSISTENT_ENOUGH = 140;

// quality_state values.
constexpr std::int32_t QUALITY_NOT_COMPUTED = 0;
constexpr std::int32_t QUALITY_CONSISTENT = 1;
constexpr std::int32_t QUALITY_POOR_LIGHT = -1;
constexpr std::int32_t QUALITY_POOR_DARK = -2;

// Pixel direction codes: 0 none, 1..8 the line directions 0..7.
constexpr std::size_t DIRECTION_CODES = 9;
constexpr std::size_t DIRECTION_PROBES = 48;  // 8 directions x 3 rings x 2 points

// Circular distance 0..4 between two direction codes; 0 when either is 0.
extern const std::uint8_t direction_distance[DIRECTION_CODES][DIRECTION_CODES];

// Pixel offsets of the six probes of each direction (direction d uses
// entries 6d..6d+5) for rows of `width` bytes.
void direction_probe_offsets(std::ptrdiff_t offsets[DIRECTION_PROBES], std::uint32_t width);

// Quality and state from the cache, or computed once and cached.  Either
// output may be null.  QV_OK, QV_ERR_BAD_ARGUMENT (smaller than 192 x 192)
// or QV_ERR_NO_MEMORY.
result compute_quality(feature_context* context, std::int32_t* quality, std::int32_t* state);

// The 5 x 5 box mean of a width x height image whose rows lie
// `source_stride` bytes apart, written row after row; the two outer rows
// and columns are copied.
void box_mean_5x5(std::uint8_t* destination, const std::uint8_t* source, std::size_t source_stride,
                  std::uint32_t width, std::uint32_t height);
// Replaces a smoothed width x height image (both sides 192..196) by the
// direction codes of its central 180 x 180, row after row from the start
// of the buffer.
void centre_directions_in_place(std::uint8_t* image, std::uint32_t width, std::uint32_t height);
std::uint32_t direction_consistency(const std::uint8_t* directions, std::uint32_t width,
                                    std::uint32_t height, std::uint32_t threshold);
// Dominant code of the 32 x 32 window whose top-left pixel is (left, top).
std::uint8_t direction_window_mode(const std::uint8_t* directions, std::uint32_t width,
                                   std::uint32_t left, std::uint32_t top);
std::uint32_t direction_variation(const std::uint8_t* directions, std::uint32_t width,
                                  std::uint32_t height);
std::int32_t quality_from_scores(std::uint32_t variation, std::uint32_t consistency);
void classify_poor_image(feature_context* context);

}  // namespace qv
