// The stages of the extraction pipeline, in pipeline order.  Each works in
// place on the work image through its row table.
#pragma once
#include <cstdint>

#include "extract/raw_minutia.h"

namespace qv {

// Smoothing with a size x size running box (size 5), rounding to nearest.
void smooth_box(std::uint8_t** rows, std::int32_t width, std::int32_t height, std::uint8_t* line,
                std::int32_t size);

// Direction code and ink total per block; background swept in from the
// border.
void block_orientation(std::uint8_t** rows, std::int32_t width, std::int32_t height,
                       std::int32_t block_side, std::uint8_t* direction_map, std::int32_t** block_energy,
                       std::int32_t contrast_percent);
float peak_position3(std::int32_t s0, std::int32_t s1, std::int32_t s2);

// Smooths and completes the direction map: afterwards every block of the
// region has a direction code or none (no code above 8).
void regularise_directions(std::uint8_t* direction_map, std::uint8_t** direction_copy, std::int32_t bw,
                           std::int32_t bh);
void fill_direction_holes(std::uint8_t* direction_map, std::int32_t nx, std::int32_t ny);

// Oriented 7 x 7 filtering into 255 ridge / 0 background.  1, or -1 on a
// direction code above 8.
std::int32_t binarise_ridges(const std::uint8_t* direction_map, std::int32_t block_side,
                             std::int32_t width, std::int32_t height, std::uint8_t** scratch_lines,
                             std::uint8_t** rows);

}  // namespace qv
