// The enrolment header (tag 0xC5): writer and parser.
#pragma once
#include <cstdint>

#include "common/result_codes.h"
#include "format/card_format.h"

namespace qv {

constexpr std::int32_t DATA_MODE_UNSET = -999;

struct parsed_header {
    std::int32_t header_version;
    std::int32_t tile_count;
    std::int32_t tile_y[TILE_SLOTS];
    std::int32_t tile_x[TILE_SLOTS];
    std::int32_t tile_height;
    std::int32_t tile_width;
    std::int32_t window_rows;
    std::int32_t window_columns;
    std::uint8_t reference_tile[TILE_BYTES];  // unscrambled
    std::int32_t pair_cells;
    std::int32_t pair_format;
    std::int32_t data_mode;
    std::int32_t grid_rows;
    std::int32_t grid_columns;
};

// Clears the record and sets data_mode to DATA_MODE_UNSET, as the
// verification and validation drivers do before parsing.
void reset_parsed_header(parsed_header* header);

struct header_fields {
    std::uint32_t surrounding_tile_count;
    std::int32_t tile_row_offset[STORED_TILES];
    std::int32_t tile_column_offset[STORED_TILES];
    std::uint8_t centre_tile[TILE_BYTES];
    std::uint32_t pair_cells;
};

result write_enrolment_header(const header_fields* fields, std::uint8_t** out,
                              std::uint32_t* out_length);
result parse_enrolment_header(const std::uint8_t* header, std::uint32_t length,
                              parsed_header* record);

}  // namespace qv
