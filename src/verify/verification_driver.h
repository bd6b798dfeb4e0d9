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
// whatever the image holds.  extracted: the context's features were built
// by prepare_shared_verification and are reused.
result build_data_for_header(feature_context* context, const parsed_header* parsed, std::uint8_t** data,
                             std::int32_t* data_length, bool extracted = false);

// The export's driver: no data when no finger is on the image, else the
// header is read and build_data_for_header runs.

result build_verification_data(feature_context* context, const std::uint8_t* header,
                               std::int32_t header_length, std::uint8_t** data,
                               std::int32_t* data_length);

// One image against many enrolment headers (an evaluation): the finger
// check and the extraction, which do not depend on the header (most of a
// verification's time), run once here; *present says whether a finger is
// there.  Nothing else may change the context between this and the builds.
result prepare_shared_verification(feature_context* context, std::int32_t* present);

// After prepare_shared_verification: the bytes build_verification_data
// gives for this header (check_finger true: nothing when no finger is
// there), or with check_finger false the bytes the validation builds and
// compares whatever the image shows.  The data is released with qv_release.
result build_shared_verification_data(feature_context* context, const std::uint8_t* header,
                                      std::int32_t header_length, bool check_finger,
                                      std::uint8_t** data, std::int32_t* data_length);

}  // namespace qv
