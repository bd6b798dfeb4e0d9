// Hand-over of the extraction's results to the feature context: the packed
// half-resolution ridge image and the minutia list, through 32-bit
// minutia codes (x bits 0..8, y bits 9..17, type bits 18..19, signed 9-bit
// angle in 1/512 turn bits 20..28).
#pragma once
#include <cstdint>

#include "common/feature_context.h"
#include "extract/raw_minutia.h"

namespace qv {

constexpr std::int32_t REQUESTED_MINUTIAE = 128;
constexpr std::int32_t MINUTIA_CODE_CAPACITY = 123;  // REQUESTED_MINUTIAE - 5
constexpr std::int32_t MINUTIA_LIST_CAPACITY = 128;
constexpr std::int32_t RIDGE_BITS_DPI = 250;

// Bits per packed row (a multiple of 8) and packed rows for an image.
std::uint32_t ridge_bits_width_for(std::uint32_t width);
std::uint32_t ridge_bits_height_for(std::uint32_t height);

// Packs every other pixel of every other row, most significant bit first,
// 1 where the work pixel is non-zero, padding bits 1.  out receives
// ridge_bits_width_for(width) / 8 x ridge_bits_height_for(height) bytes;
// it may be the work image itself, since no byte is written ahead of what
// has been read.
void pack_ridge_bits(const std::uint8_t* work, std::uint32_t width, std::uint32_t height,
                     std::uint8_t* out);

// theta in 1/512 turn, rounded half away from zero, limited to -255..255.
std::int32_t encode_angle(float theta);
std::uint32_t encode_minutia(const raw_minutia& m);

// Codes of the raw minutiae of positive kind, in array order, up to
// requested - 5 (or 145) and at most `capacity`.  Returns their number.
std::int32_t collect_minutia_codes(const raw_minutia* raw, std::int32_t n, std::int32_t requested,
                                   std::uint32_t* codes, std::int32_t capacity);

// Decodes up to 128 codes into a new list; no list for a count of 0.
// QV_ERR_NO_MEMORY when the list cannot be allocated.
result build_minutia_list(const std::uint32_t* codes, std::int32_t count, minutia** list,
                          std::int32_t* list_count);

}  // namespace qv
