// Validation driver: runs the card's comparison on the host.
#pragma once
#include <cstdint>

#include "common/feature_context.h"

namespace qv {

result validate_template(feature_context* context, const std::uint8_t* header,
                         std::int32_t header_length, const std::uint8_t* moc_template,
                         std::int32_t template_length, std::int32_t* score);

}  // namespace qv
