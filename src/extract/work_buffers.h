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

// What allocate_extraction_buffers gives: ready, or which buffer could not
// be allocated.  Every code but WORK_BUFFERS_READY means that memory ran out.
enum work_buffer_code : std::int32_t {
    WORK_BUFFERS_READY = 0,
    NO_ROW_TABLE = -100,
    NO_SCRATCH_TABLE = -1,
    NO_SCRATCH_LINES = -2,
    NO_BLOCK_MAPS = -5,
};

// Sets up every buffer for a width x height work image; on failure
// everything allocated so far is freed.
work_buffer_code allocate_extraction_buffers(extraction_buffers* buffers, std::uint8_t* work_image,
                                         std::uint32_t width, std::uint32_t height);
void release_extraction_buffers(extraction_buffers* buffers);

}  // namespace qv
