// A whole host-side validation (image, enrolment header, template) with
// the figures of every step: whether a finger is on the image, how well
// the enrolled reference tile was found, what data came out and the
// card's decision on it.  The code and score are those of the validation.
#pragma once
#include <cstdint>

#include "common/feature_context.h"
#include "validate/card_decision.h"

namespace qv {

struct validation_explanation {
    result code;         // as the validation returns it
    std::int32_t score;  // as the validation gives it
    decision_reason reason;

    // The placement check of the verification export; the validation
    // itself compares whatever the image holds.
    bool finger_present;

    std::int32_t data_mode;  // of the parsed header (-999 when it has none)
    std::int32_t pair_cells;

    // Reference tile search (tile branch with tile positions only).
    bool searched;
    std::int32_t search_step;       // 0..8, index of the best rotation step
    std::int32_t search_rotation;   // its turn in 1/256 of a full turn
    std::uint32_t search_score;     // agreement per mille
    std::uint32_t search_minimum;   // score below which, without pairs, no data is sent

    std::uint32_t data_length;  // bytes of the verification data, 0 = none
    card_decision decision;     // kind none when nothing was compared
};

// Runs the validation on the context as the export does and explains it.
// Returns explanation->code.
result explain_validation(feature_context* context, const std::uint8_t* header,
                          std::int32_t header_length, const std::uint8_t* moc_template,
                          std::int32_t template_length, validation_explanation* explanation);

}  // namespace qv
