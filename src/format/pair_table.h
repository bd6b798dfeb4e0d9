// The minutia pair table: shift- and turn-invariant distances between
// minutia pairs, in a run-length compressed square table.  Enrolment
// stores it in the template, verification sends a new one to compare.
#pragma once
#include <cstdint>

#include "common/feature_context.h"
#include "format/pair_cells.h"

namespace qv {

// pair_cells 256, 576 or 1024; the buffer holds at least pair_cells bytes
// and receives the compressed table followed by zeros.
result build_pair_table(const minutia* minutiae, std::int32_t count, std::uint32_t pair_cells,
                        std::uint8_t* pair_buffer, std::uint32_t* length);

std::uint32_t pair_distance(std::int32_t dx, std::int32_t dy);
std::int32_t quantise_pair_angle(std::uint8_t angle, std::int32_t theta, std::int32_t side);
result compress_pair_table(std::uint32_t cells, std::uint8_t* buffer, std::uint32_t* length);

}  // namespace qv
