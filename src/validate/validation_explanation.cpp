// Explains a validation: the validation runs as the export runs it, with
// a trace of its steps; the finger check and the reference tile search are
// then read from the same context, after the validation, so that they
// cannot change what it computed.
#include "validate/validation_explanation.h"

#include <cstring>

#include "assess/finger_placement.h"
#include "common/fp_guard.h"
#include "validate/validation_driver.h"
#include "verify/reference_tile_search.h"
#include "verify/tile_windows.h"

namespace qv {

result explain_validation(feature_context* context, const std::uint8_t* header,
                          std::int32_t header_length, const std::uint8_t* moc_template,
                          std::int32_t template_length, validation_explanation* explanation) {
    if (explanation == nullptr) return QV_ERR_BAD_ARGUMENT;
    std::memset(explanation, 0, sizeof *explanation);
    reset_card_decision(&explanation->decision);
    explanation->data_mode = DATA_MODE_UNSET;
    explanation->search_minimum = MIN_REFERENCE_SCORE;

    validation_trace trace;
    explanation->code = validate_template(context, header, header_length, moc_template,
                                          template_length, &explanation->score, &trace);
    explanation->decision = trace.decision;
    explanation->data_length = trace.data_length;
    if (trace.header_parsed) {
        explanation->data_mode = trace.header.data_mode;
        explanation->pair_cells = trace.header.pair_cells;
    }
    if (context == nullptr) {
        explanation->reason = decision_reason::refused;
        return explanation->code;
    }

    floating_point_guard guard;
    std::int32_t present = 0;
    if (query_finger_present(context, &present) == QV_OK) explanation->finger_present = present != 0;

    // The search of the tile branch, once the validation's extraction has
    // left its ridge map on the context.
    if (trace.header_parsed && trace.header.data_mode != 0 && trace.header.tile_count > 0 &&
        context->ridge_map != nullptr) {
        tile_search_result found;
        if (find_reference_tile(context, &trace.header, &found) == QV_OK) {
            explanation->searched = true;
            explanation->search_step = found.best;
            explanation->search_rotation = rotation_steps[found.best];
            explanation->search_score = found.score[found.best];
        }
    }

    if (!trace.header_parsed)
        explanation->reason = explanation->code == QV_OK ? decision_reason::refused
                                                          : decision_reason::header_refused;
    else if (trace.build_code != QV_OK)
        explanation->reason = decision_reason::build_failed;
    else if (trace.data_length == 0)
        explanation->reason = decision_reason::reference_not_found;
    else
        explanation->reason = trace.decision.reason;
    // The comparison runs whatever the image holds; a 0 on an empty image
    // is told as such.
    if (explanation->score == 0 && !explanation->finger_present &&
        explanation->reason == decision_reason::below_threshold)
        explanation->reason = decision_reason::no_finger;
    return explanation->code;
}

}  // namespace qv
