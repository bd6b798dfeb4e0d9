// The outputs of an evaluation: the CSV of every comparison (also the
// input of `eval merge`), the JSON report, the summary for people, the DET
// curve and the score histograms as SVG, and the timing samples.
#pragma once
#include <istream>
#include <map>
#include <string>
#include <vector>

#include "capture_gating.h"
#include "evaluation.h"

namespace qvtool {

struct evaluation_record {
    std::string set_label;  // the folder's own name
    std::string enrol_level = "1e-4";
    std::vector<level_choice> levels;
    int shard_index = 1, shard_count = 1;
    evaluation_plan plan;
    std::vector<scored_comparison> scores;  // one per planned comparison
    std::vector<char> present;              // which comparisons this record holds
    std::vector<std::string> read_errors;   // per image: why its file was not read, or empty
    std::string records = "all";            // which full records REPORT.records.jsonl holds
    gating_options capture;                 // eval --captures: the gating report, when captures > 0
    // A full record's scores, and the name of a file it found unreadable.
    void note(std::size_t index, const comparison_outcome& outcome);
};

// Which full records go to REPORT.records.jsonl: every comparison, those
// not decided (a failure, or no data), or none.  The CSV always has all.
bool record_wanted(const std::string& records, const comparison_outcome& outcome);
// "all", "failures", "none" (throws evaluation_error).
void check_records_mode(const std::string& records);

// The CSV: its header lines, and one row per comparison.  Rows go probe by
// probe (the order in which a run finishes them), then by index.
std::string csv_header(const evaluation_record& record);
std::string csv_row(const evaluation_record& record, std::size_t index, const comparison_outcome& outcome);
// One line of REPORT.records.jsonl.
std::string record_line(const evaluation_record& record, std::size_t index, const comparison_outcome& outcome);
// The present comparisons in the rows' order.
std::vector<std::size_t> record_order(const evaluation_record& record);
// The whole CSV and JSON Lines from full records held in memory (outcomes
// indexed like the plan's comparisons).
std::string evaluation_csv(const evaluation_record& record, const std::vector<comparison_outcome>& outcomes);
std::string evaluation_records(const evaluation_record& record, const std::vector<comparison_outcome>& outcomes);
// One CSV row back: its index and full record, checked against the plan.
struct csv_row_fields {
    std::size_t index;
    std::string kind, enrol, probe;
    comparison_outcome outcome;
};
csv_row_fields parse_csv_row(const std::string& line, std::size_t levels, const std::string& name);
// The header lines of a CSV written above, up to its column line: the
// record of its evaluation with no comparison present yet.
evaluation_record read_csv_header(std::istream& in, const std::string& name);
// A row read back into the record (checked against its plan; a pairs
// record learns its comparison from it).  image_index: image_index_of.
void take_csv_row(evaluation_record* record, const csv_row_fields& row, const std::map<std::string, std::size_t>& image_index,
                  const std::string& name);
std::map<std::string, std::size_t> image_index_of(const evaluation_record& record);
// Reads a CSV written above (throws evaluation_error on anything else);
// the full records go to *outcomes when it is given.
evaluation_record read_evaluation_csv(const std::string& text, const std::string& name,
                                      std::vector<comparison_outcome>* outcomes = nullptr);
// Combines shard records (and their full records) into the record of an
// unsharded run (throws evaluation_error when they do not belong together
// or leave gaps).
evaluation_record merge_records(const std::vector<evaluation_record>& shards,
                                const std::vector<std::vector<comparison_outcome>>& shard_outcomes,
                                std::vector<comparison_outcome>* merged_outcomes);

// That a shard belongs to the evaluation of the first (seen: the shards
// met so far, by index), and that the merged record leaves no shard or
// comparison out.  Throw evaluation_error.
void check_shard_of(const evaluation_record& shard, const evaluation_record& first, std::vector<char>* seen);
void check_merged(const evaluation_record& merged, const std::vector<char>& seen);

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
std::string histogram_svg(const evaluation_record& record, const std::vector<result_figures>& figures, bool log_counts = false);

// The trials for every attempt count from 1 to the record's, and their
// genuine and impostor scores.
std::vector<std::vector<evaluated_trial>> trials_by_attempts(const evaluation_record& record);
void split_scores(const std::vector<evaluated_trial>& trials, std::vector<int>* genuine, std::vector<int>* impostor);

// Checks a report prefix before a run: refuses '-', an empty name, a
// folder inside /dev, /proc or /sys, and outputs that exist but are not
// regular files; makes missing folders.  Throws evaluation_error.
void prepare_report_prefix(const std::string& prefix, const std::vector<std::string>& suffixes);

// REPORT.timing: "KIND MICROSECONDS COUNT" lines.
std::string timing_text(const timing_samples& timing);
void read_timing_text(const std::string& text, timing_samples* timing);

// The decision at a level from m: 1 match, 0 not.
inline int decided_at(int m, int threshold) { return m >= 0 && m >= threshold ? 1 : 0; }

}  // namespace qvtool
