// The figures of an evaluation, computed once for all its outputs: failures
// to enrol and to acquire, and per level the rates of the comparison alone
// (both sides acquired), the generalised rates over every attempt (a failure
// is a non-match, and no false match), and the counts with no check for a
// finger; each with its 95 % interval.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "evaluation.h"
#include "rate_intervals.h"

namespace qvtool {

struct evaluation_record;

struct counted_rate {
    std::size_t count = 0, of = 0;
    double rate() const { return of ? static_cast<double>(count) / static_cast<double>(of) : 0.0; }
    rate_interval interval() const { return clopper_pearson(count, of); }
    bool zero() const { return count == 0 && of > 0; }
};

struct failed_image {
    std::string image, reason;
};

struct failure_figures {
    counted_rate rate;  // failures of attempts (enrolment) or of probe captures
    std::vector<failed_image> images;
};

struct level_figures {
    std::string name;
    int threshold;
    counted_rate fnmr, fmr;    // both sides acquired
    counted_rate gfnmr, gfmr;  // every attempt
    counted_rate comparison_only_fnmr, comparison_only_fmr;  // no check for a finger
};

// FNMR at a fixed FMR, or why it is not given.
struct fixed_fmr_figure {
    double fmr;
    std::size_t impostor, impostor_needed;
    bool measured() const { return impostor >= impostor_needed; }
    double fnmr;
    rate_interval interval;
};

struct result_figures {
    int attempts;
    failure_figures enrolment, acquisition;
    std::size_t genuine = 0, impostor = 0;                  // every trial
    std::size_t acquired_genuine = 0, acquired_impostor = 0;
    std::size_t comparable_genuine = 0, comparable_impostor = 0;
    score_histogram genuine_scores, impostor_scores;          // acquired trials
    score_histogram all_genuine_scores, all_impostor_scores;  // every trial
    std::vector<level_figures> levels;
    score_rates over_m;
    bootstrap_figures bootstrap;
    std::uint32_t fingers = 0;
    fixed_fmr_figure at_1_percent, at_0_1_percent;
};

constexpr std::size_t BOOTSTRAP_RESAMPLES = 1000;

// One per attempt count from 1 to the record's.
std::vector<result_figures> figures_by_attempts(const evaluation_record& record);

// A rate in per cent: "12.50", "0.0347".
std::string percent_figure(double rate);
// "12.50 % [8.10, 18.20]", or "0 %, at most 8.33 %" for a count of zero.
std::string rate_with_interval(const counted_rate& r);

}  // namespace qvtool
