// Verification driver: context + enrolment header -> verification data.
#pragma once
#include <cstdint>

#include "common/feature_context.h"
#include "format/enrolment_header.h"

namespace qv {

struct capture_figure;

// Shorter headers are refused before they are read (QV_ERR_BAD_ARGUMENT).
constexpr std::int32_t MIN_HEADER_BYTES = 5;

// The verification data of a context for a parsed header, from the branch
// the header selects: tile windows when it has a data mode, the
// orientation data otherwise.  No placement check: validation compares
// whatever the image holds.  extracted and figure as build_tile_windows
// takes them.
result build_data_for_header(feature_context* context, const parsed_header* parsed, std::uint8_t** data,
                             std::int32_t* data_length, bool extracted = false,
                             capture_figure* figure = nullptr);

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
// figure, when given, gets the header's part of the capture's figure (the
// reference tile search, the windows and the length), from the same search
// that builds the data.  With keep_search, the first header that searches
// for its reference tile leaves the search's windows
// (prepare_reference_search, about 480 KB) in the context for the others;
// a caller with one header saves that memory.
result build_shared_verification_data(feature_context* context, const std::uint8_t* header,
                                      std::int32_t header_length, bool check_finger,
                                      std::uint8_t** data, std::int32_t* data_length,
                                      capture_figure* figure = nullptr, bool keep_search = true);

}  // namespace qv
