// Enrolment driver: context -> enrolment header + match-on-card template.
#pragma once
#include <cstdint>

#include "common/feature_context.h"

namespace qv {

result enrol_image(feature_context* context, std::int32_t format, std::int32_t far_value,
                   std::int32_t* quality, std::uint8_t** header, std::int32_t* header_length,
                   std::uint8_t** moc_template, std::int32_t* template_length);

}  // namespace qv
