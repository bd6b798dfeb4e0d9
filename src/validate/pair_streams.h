// Cell-by-cell agreement of two compressed minutia pair tables.
#pragma once
#include <cstdint>

namespace qv {

// Walks the template stream to its end; verification bytes past its end
// count as 0.  The score is limited to `clamp` (100 for tiles, 255 for
// orientation templates).
std::uint32_t compare_pair_streams(const std::uint8_t* template_table, std::uint32_t template_length,
                                   const std::uint8_t* verification_table,
                                   std::uint32_t verification_length, std::uint32_t clamp);

}  // namespace qv
