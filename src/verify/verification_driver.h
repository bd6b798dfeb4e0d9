// Verification driver: context + enrolment header -> verification data.
#pragma once
#include <cstdint>

#include "common/feature_context.h"
#include "format/enrolment_header.h"

namespace qv {

// Shorter headers are refused before they are read (QV_ERR_BAD_ARGUMENT).
constexpr std::int32_t MIN_HEADER_BYTES = 5;

// The verification data of a context for a parsed header, from the branch
// the header selects: tile windows when it has a data mode, the
// orientation data otherwise.  No placement check: validation compares
// whatever the image holds.
result build_data_for_header(feature_context* context, const parsed_header* parsed, std::uint8_t** data,
                             std::int32_t* data_length);

// The export's driver: no data when no finger is on the image, else the
// header is read and build_data_for_header runs.

result build_verification_data(feature_context* context, const std::uint8_t* header,
                               std::int32_t header_length, std::uint8_t** data,
                               std::int32_t* data_length);

}  // namespace qv
