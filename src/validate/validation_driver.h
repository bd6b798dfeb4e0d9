// Validation driver: runs the card's comparison on the host.
#pragma once
#include <cstdint>

#include "common/feature_context.h"
#include "format/enrolment_header.h"
#include "validate/card_decision.h"

namespace qv {

// What a validation went through, for callers that explain it.
struct validation_trace {
    bool header_parsed = false;
    parsed_header header{};
    result build_code = QV_OK;
    std::uint32_t data_length = 0;  // 0: nothing was compared
    card_decision decision{};       // kind none when nothing was compared
};

result validate_template(feature_context* context, const std::uint8_t* header,
                         std::int32_t header_length, const std::uint8_t* moc_template,
                         std::int32_t template_length, std::int32_t* score,
                         validation_trace* trace = nullptr);

}  // namespace qv
