// Verification driver: context + enrolment header -> verification data.
#pragma once
#include <cstdint>

#include "common/feature_context.h"

namespace qv {

result build_verification_data(feature_context* context, const std::uint8_t* header,
                               std::int32_t header_length, std::uint8_t** data,
                               std::int32_t* data_length);

}  // namespace qv
