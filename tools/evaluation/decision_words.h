// The card's decision and a whole validation told in words and as report
// trees: T, P, m, the threshold, the decision and, for a 0, the reason.
#pragma once
#include <string>

#include "report.h"
#include "internal_api/internal_api.h"

namespace qvtool {

const char* comparison_name(qv::comparison_kind kind);
const char* reason_name(qv::decision_reason reason);

// One sentence: "tiles and windows found but m = 41 < 47" and so on.
std::string decision_words(const qv::card_decision& decision);
std::string validation_words(const qv::validation_explanation& explanation);

report decision_report(const qv::card_decision& decision);
report explanation_report(const qv::validation_explanation& explanation);

}  // namespace qvtool
