// How sure a measured error rate is: exact binomial intervals for counts,
// the rule of three for a count of zero, and a bootstrap over fingers for
// the figures read off the score curve (comparisons of one finger are
// correlated, so resampling comparisons would claim too much).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "evaluation.h"

namespace qvtool {

constexpr double CONFIDENCE = 0.95;

struct rate_interval {
    double low = 0, high = 0;
};

// The two-sided Clopper-Pearson interval of k events in n trials at 95 %
// ([0, 1] when n is 0).
rate_interval clopper_pearson(std::size_t k, std::size_t n);
// The 95 % upper bound of a rate of which none was seen in n trials: 3 / n.
double rule_of_three(std::size_t n);
// The fewest impostor comparisons that can show an FMR of `fmr` at all:
// the rule of three, 3 / fmr.
std::size_t impostors_needed(double fmr);

// One decided trial for the bootstrap: its m and the fingers it involves
// (an impostor trial involves two; a genuine one has probe == enrol).
struct finger_trial {
    int m;
    std::uint32_t enrol_finger, probe_finger;
    std::uint32_t count = 1;  // trials of these fingers with this m
};

struct bootstrap_figures {
    std::size_t resamples = 0;
    rate_interval eer, fnmr_at_fmr_1_percent, fnmr_at_fmr_0_1_percent;
};

// Percentile intervals over `resamples` draws of the fingers with
// replacement; a genuine trial counts as often as its finger was drawn, an
// impostor trial as the product of its two fingers' draws.  The draws come
// from a fixed seed, so a report is the same on every run.
bootstrap_figures bootstrap_over_fingers(const std::vector<finger_trial>& genuine, const std::vector<finger_trial>& impostor,
                                         std::uint32_t fingers, std::size_t resamples);

}  // namespace qvtool
