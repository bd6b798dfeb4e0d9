// The buffers that the extraction stages share within one extraction.
#pragma once
#include <cstdint>

#include "extract/raw_minutia.h"

namespace qv {

constexpr std::int32_t BLOCK_SIDE = 14;
constexpr std::int32_t DIRECTION_MAP_STRIDE = 40;
constexpr std::uint8_t DIRECTION_NONE = 8;
constexpr std::uint8_t DIRECTION_UNRELIABLE = 9;

struct extraction_buffers {
    std::uint8_t** row_table;        // gray_height pointers into the work image
    std::uint8_t** scratch_lines;    // four zeroed lines of scratch_length bytes
    std::uint32_t scratch_length;    // max(width, height)
    std::int32_t bw;                 // width / 14 + 1 block columns
    std::int32_t bh;                 // height / 14 + 1 block rows
    std::uint8_t direction_map[DIRECTION_MAP_STRIDE * DIRECTION_MAP_STRIDE];  // all 8 at start
    std::uint8_t** direction_copy;   // bh rows of bw bytes
    std::int32_t** block_energy;     // bh rows of bw zeroed ints
    raw_minutia raw[RAW_MINUTIA_CAPACITY];
    std::int32_t raw_count;
};

// Sets up every buffer for a width x height work image.  0, or the
// extraction's internal code: -100 row table, -1 scratch pointer table,
// -2 scratch lines, -5 block buffers (everything allocated so far freed).
std::int32_t allocate_extraction_buffers(extraction_buffers* buffers, std::uint8_t* work_image,
                                         std::uint32_t width, std::uint32_t height);
void release_extraction_buffers(extraction_buffers* buffers);

}  // namespace qv
