// Image quality 0..100 from the ridge directions of the image centre.
#pragma once
#include <cstdint>

#include "common/feature_context.h"

namespace qv {

// Any output may be null, but not all three.  QV_OK, QV_ERR_BAD_ARGUMENT or
// QV_ERR_NO_MEMORY.
result assess_quality(feature_context* context, std::int32_t* quality, std::int32_t* placement,
                      std::int32_t* state);

}  // namespace qv
