// Block orientation and strength bytes of a gray image.
#pragma once
#include <cstdint>

#include "common/result_codes.h"

namespace qv {

// cols x rows blocks of 32 x 32 pixels every 16 pixels, centred.  The
// outputs hold cols x rows bytes each; QV_ERR_BAD_ARGUMENT grid too large,
// QV_ERR_NO_MEMORY out of memory.
result orientation_field(const std::uint8_t* image, std::uint32_t width, std::uint32_t height,
                         std::uint32_t cols, std::uint32_t rows, std::uint8_t* angles,
                         std::uint32_t* angle_count, std::uint8_t* strengths,
                         std::uint32_t* strength_count);

}  // namespace qv
