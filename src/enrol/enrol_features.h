// The part of the enrolment that follows the extraction: pair table and
// ridge tiles from the context's features, then header and template.
#pragma once
#include <cstdint>

#include "common/feature_context.h"
#include "format/security_levels.h"

namespace qv {

// Reads the context's minutiae and ridge_bits.  On success *header and
// *moc_template hold new buffers; on failure both outputs are null and 0.
result enrol_features(const feature_context* context, const security_level* level,
                      std::uint8_t** header, std::int32_t* header_length,
                      std::uint8_t** moc_template, std::int32_t* template_length);

}  // namespace qv
