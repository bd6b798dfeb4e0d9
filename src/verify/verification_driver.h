// Verification driver: context + enrolment header -> verification data.
#pragma once
#include <cstdint>

#include "common/feature_context.h"

namespace qv {

struct capture_figure;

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
// figure, when given, gets the header's part of the capture's figure (the
// reference tile search, the windows and the length), from the same search
// that builds the data.
result build_shared_verification_data(feature_context* context, const std::uint8_t* header,
                                      std::int32_t header_length, bool check_finger,
                                      std::uint8_t** data, std::int32_t* data_length,
                                      capture_figure* figure = nullptr);

}  // namespace qv
