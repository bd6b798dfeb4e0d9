// The match-on-card template (tag 0xC6) that the host writes to the card:
// the eight surrounding ridge tiles, the compressed pair table, the stored
// false-match rate and the card's decision parameters.
#pragma once
#include <cstdint>

#include "common/result_codes.h"
#include "format/card_format.h"
#include "format/pair_cells.h"
#include "format/security_levels.h"

namespace qv {

struct template_fields {
    std::int32_t far_value;          // stored false-match rate of the level
    std::uint32_t level_byte;        // low byte of the security level
    std::uint8_t tiles[STORED_TILES][TILE_BYTES];  // tiles 1 to 8, unscrambled
    std::uint32_t pair_length;       // compressed pair table bytes, 0 = none
    std::uint8_t pair_table[PAIR_BUFFER_SIZE];
};

// QV_OK; QV_ERR_NO_MEMORY out of memory; QV_ERR_UNSUPPORTED for a level
// without a template layout; QV_ERR_BAD_ARGUMENT null arguments or a pair length beyond the pair buffer.  Outputs null and 0
// on failure.
result write_moc_template(const template_fields* fields, std::uint32_t security_level,
                          const level_parameters* parameters, std::uint8_t** out,
                          std::uint32_t* out_length);

}  // namespace qv
