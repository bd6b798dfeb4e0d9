// Card tries spent only on good captures: each try of an attempt sequence
// takes the next C captures of the finger that no earlier try used, and
// sends the one a ranking rule puts first; beside it the limit, the pick
// by the card's own m, so the rule's distance from it is one subtraction.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "evaluation.h"
#include "evaluation_figures.h"
#include "internal_api/internal_api.h"

namespace qvtool {

class report;
struct evaluation_record;

// A named rule: the host's ranking, or the card's own m (the limit no
// host-side rule can pass).
struct capture_rule_choice {
    std::string name;
    qv::capture_rule rule;
    bool by_card = false;
};
// "reference" (the reference tile score alone), "quality" (the probe's
// quality alone), "card" (the limit), or weights "R:Q:I" of the reference
// score, the quality and the windows on the image.  Throws evaluation_error.
capture_rule_choice parse_capture_rule(const std::string& text);

// The capture gating of an evaluation: at most `captures` per try and
// `attempts` tries, with each rule; the limit is always added.
struct gating_options {
    int captures = 0;  // 0: no gating report
    std::vector<capture_rule_choice> rules;
};

// One attempt sequence under one rule: the m of every try the host spent
// (in order) and how many captures it had taken when each was sent.
struct gated_sequence {
    role kind;
    std::size_t enrol_image, first_probe;
    std::vector<int> m;
    std::vector<int> captures_taken;
};

// The fewest probe captures any finger of the plan has: a sequence draws
// on these, so none is used twice.
std::size_t capture_window(const evaluation_plan& plan);
// Refuses (evaluation_error) a plan whose fingers have fewer probes than
// one try takes, or a protocol other than select:K and multi:K.  Points of
// the grid whose sequences need more captures than a finger has are left
// out of the report.
void check_capture_plan(const evaluation_plan& plan, int captures);

// The sequences of every (enrolment finger, probe finger, first probe) of
// a select or multi plan.  A capture the presence check refused is passed
// over without a try; a group in which nothing would be sent costs no try.
std::vector<gated_sequence> gate_sequences(const evaluation_plan& plan, const std::vector<scored_comparison>& scores,
                                           int captures, int attempts, const capture_rule_choice& rule);

// The figures of one (rule, captures, tries) point at one level.
struct gated_level {
    std::string name;
    int threshold;
    counted_rate fnmr;  // genuine sequences no try of which matched (every sequence: nothing sent is a non-match)
    counted_rate fmr;   // impostor sequences some try of which matched
    double captures_per_success = 0, tries_per_success = 0;
};
struct gated_point {
    std::string rule;
    int captures, attempts;
    std::vector<gated_level> levels;
};
// --captures C with --capture-rule "reference,quality,4:1:0": the rules in
// the order given (throws evaluation_error).
gating_options gating_options_of_text(int captures, const std::string& rules);

std::vector<gated_point> gated_points(const evaluation_record& record, const gating_options& options);

report gated_report(const std::vector<gated_point>& points);
std::string gated_summary(const std::vector<gated_point>& points);

}  // namespace qvtool
