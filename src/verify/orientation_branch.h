// Verification data for headers without tiles: the block orientation field
// of the image registered on a 256 x 360 canvas.
#pragma once
#include <cstdint>

#include "common/feature_context.h"
#include "format/enrolment_header.h"

namespace qv {

result build_orientation_data(feature_context* context, const parsed_header* header,
                              std::uint8_t** out, std::int32_t* out_length);

}  // namespace qv
