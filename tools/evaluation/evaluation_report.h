// The outputs of an evaluation: the CSV of every comparison (also the
// input of `eval merge`), the JSON report, the summary for people, the DET
// curve and the score histograms as SVG, and the timing samples.
#pragma once
#include <string>
#include <vector>

#include "evaluation.h"

namespace qvtool {

struct evaluation_record {
    std::string set_label;  // the folder's own name
    std::string enrol_level = "1e-4";
    std::vector<level_choice> levels;
    int shard_index = 1, shard_count = 1;
    evaluation_plan plan;
    std::vector<comparison_outcome> outcomes;  // one per planned comparison
    std::vector<char> present;                 // which outcomes this record holds
};

std::string evaluation_csv(const evaluation_record& record);
// Reads a CSV written above (throws evaluation_error on anything else).
evaluation_record read_evaluation_csv(const std::string& text, const std::string& name);
// Combines shard records into the record of an unsharded run (throws
// evaluation_error when they do not belong together or leave gaps).
evaluation_record merge_records(const std::vector<evaluation_record>& shards);

struct result_figures;
// The outputs of a whole record; the figures (figures_by_attempts) may be
// given when several outputs are written, as they take a bootstrap each.
std::string evaluation_json(const evaluation_record& record);
std::string evaluation_json(const evaluation_record& record, const std::vector<result_figures>& figures);
std::string evaluation_summary(const evaluation_record& record, const timing_samples& timing);
std::string evaluation_summary(const evaluation_record& record, const std::vector<result_figures>& figures,
                               const timing_samples& timing);
std::string det_svg(const evaluation_record& record, const std::vector<result_figures>& figures);
// The points a DET curve is drawn through: one per distinct (FMR, FNMR)
// that some threshold reaches, inside the frame (rates up to 95 %).
std::vector<rate_point> det_operating_points(const std::vector<int>& genuine_m, const std::vector<int>& impostor_m);
// log_counts: a logarithmic count axis, so a thin tail stays visible.
std::string histogram_svg(const evaluation_record& record, bool log_counts = false);

// The trials for every attempt count from 1 to the record's, and their
// genuine and impostor scores.
std::vector<std::vector<evaluated_trial>> trials_by_attempts(const evaluation_record& record);
void split_scores(const std::vector<evaluated_trial>& trials, std::vector<int>* genuine, std::vector<int>* impostor);

// Checks a report prefix before a run: refuses '-', an empty name, a
// folder inside /dev, /proc or /sys, and outputs that exist but are not
// regular files; makes missing folders.  Throws evaluation_error.
void prepare_report_prefix(const std::string& prefix, const std::vector<std::string>& suffixes);

std::string timing_text(const timing_samples& timing);
void read_timing_text(const std::string& text, timing_samples* timing);
double median_of(std::vector<double> values);

// The decision at a level from m: 1 match, 0 not.
inline int decided_at(int m, int threshold) { return m >= 0 && m >= threshold ? 1 : 0; }

}  // namespace qvtool
