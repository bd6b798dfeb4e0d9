// The bytes of the verification data: raw tile form, tile TLV form and
// orientation TLV form.
#pragma once
#include <cstdint>

#include "format/enrolment_header.h"

namespace qv {

result serialise_tile_data(const parsed_header* header, std::uint8_t** out,
                           std::uint32_t* out_length, const std::uint8_t* windows,
                           const std::uint8_t* pair_table, std::uint32_t pair_length);
result serialise_orientation_data(const std::uint8_t* pair_table, std::uint32_t pair_length,
                                  const std::uint8_t* angles, std::uint32_t angle_count,
                                  const std::uint8_t* strengths, std::uint32_t strength_count,
                                  std::uint8_t** out, std::uint32_t* out_length);

}  // namespace qv
