// Error rates over the combined score m, as FVC reports give them.
#include <algorithm>
#include <sstream>

#include "decode.h"
#include "evaluation.h"

namespace qvtool {

namespace {
// m runs from 0 to 100; a trial without a decision has m = -1 and is a
// non-match at every threshold.
constexpr int LOWEST_THRESHOLD = 0;
// One above the top score, so the curve ends at a threshold that no score reaches.
constexpr int HIGHEST_THRESHOLD = 101;
}  // namespace

// Scores outside LOWEST..HIGHEST go into the end bins. That keeps the index valid and keeps total
// equal to the weight held in count, which rate_curve divides by.
void score_histogram::add(int m, double weight) {
    const int clamped = m < LOWEST ? LOWEST : m > HIGHEST ? HIGHEST : m;
    count[static_cast<std::size_t>(clamped - LOWEST)] += weight;
    total += weight;
}

score_histogram histogram_of(const std::vector<int>& m) {
    score_histogram h;
    for (const int v : m) h.add(v);
    return h;
}

// Running sums give both rates at a threshold without rescanning the scores. A score equal to the
// threshold is a match: genuine {40, 60} and impostor {10, 40} give FNMR 0, FMR 0.5 at t = 40, and
// FNMR 0.5, FMR 0 at t = 41.
std::vector<rate_point> rate_curve(const score_histogram& genuine, const score_histogram& impostor) {
    // below[k]: weight of scores under LOWEST + k, so FNMR(t) = below[t - LOWEST].
    const std::size_t bins = genuine.count.size();
    std::vector<double> genuine_below(bins + 1, 0), impostor_below(bins + 1, 0);
    for (std::size_t k = 0; k < bins; ++k) {
        genuine_below[k + 1] = genuine_below[k] + genuine.count[k];
        impostor_below[k + 1] = impostor_below[k] + impostor.count[k];
    }
    std::vector<rate_point> curve;
    for (int t = LOWEST_THRESHOLD; t <= HIGHEST_THRESHOLD; ++t) {
        const auto k = static_cast<std::size_t>(t - score_histogram::LOWEST);
        const double fnm = genuine_below[k], fm = impostor.total - impostor_below[k];
        // An empty set gets rate 0 instead of a division by zero.
        curve.push_back({t, impostor.total > 0 ? fm / impostor.total : 0.0, genuine.total > 0 ? fnm / genuine.total : 0.0});
    }
    return curve;
}

std::vector<rate_point> rate_curve(const std::vector<int>& genuine_m, const std::vector<int>& impostor_m) {
    return rate_curve(histogram_of(genuine_m), histogram_of(impostor_m));
}

score_rates rates_over_m(const std::vector<int>& genuine_m, const std::vector<int>& impostor_m) {
    return rates_over_curve(rate_curve(genuine_m, impostor_m));
}

// The curve must be non-empty and in rising threshold order.
score_rates rates_over_curve(const std::vector<rate_point>& curve) {
    score_rates r{};
    // Equal error rate: the last threshold where FNMR <= FMR and the first
    // where FNMR >= FMR bound it; the closer pair gives the interval.
    std::size_t t1 = 0, t2 = curve.size() - 1;
    bool have_t1 = false;
    for (std::size_t i = 0; i < curve.size(); ++i)
        if (curve[i].fnmr <= curve[i].fmr) {
            t1 = i;
            have_t1 = true;
        }
    // Running backwards leaves t2 at the lowest index that qualifies.
    for (std::size_t i = curve.size(); i-- > 0;)
        if (curve[i].fnmr >= curve[i].fmr) t2 = i;
    // FNMR may exceed FMR from the first threshold on, and then t2 serves for both.
    if (!have_t1) t1 = t2;
    // A tie goes to t1. For genuine {40, 60} and impostor {10, 40}, t1 is threshold 40 and t2 is
    // 41, both with sum 0.5, so the interval is 0 to 0.5 and the EER 0.25.
    if (curve[t1].fnmr + curve[t1].fmr <= curve[t2].fnmr + curve[t2].fmr) {
        r.eer_low = curve[t1].fnmr;
        r.eer_high = curve[t1].fmr;
    } else {
        r.eer_low = curve[t2].fmr;
        r.eer_high = curve[t2].fnmr;
    }
    r.eer = (r.eer_low + r.eer_high) / 2;
    // 1.0 stays where no threshold meets the condition.
    r.fmr100 = r.fmr1000 = r.zero_fmr = r.zero_fnmr = 1.0;
    for (const rate_point& p : curve) {
        if (p.fmr <= 0.01) r.fmr100 = std::min(r.fmr100, p.fnmr);
        if (p.fmr <= 0.001) r.fmr1000 = std::min(r.fmr1000, p.fnmr);
        if (p.fmr == 0) r.zero_fmr = std::min(r.zero_fmr, p.fnmr);
        if (p.fnmr == 0) r.zero_fnmr = std::min(r.zero_fnmr, p.fmr);
    }
    return r;
}

std::vector<level_choice> parse_levels(const std::string& text) {
    std::vector<level_choice> levels;
    if (text == "all") {
        for (const auto& level : security_levels) levels.push_back({level.name, level.parameters.match_threshold});
        return levels;
    }
    std::istringstream in(text);
    std::string name;
    // Names must match exactly, and order and repeats are kept. An empty item between commas is an
    // unknown name and throws.
    while (std::getline(in, name, ',')) {
        const security_level_info* found = nullptr;
        for (const auto& level : security_levels)
            if (name == level.name) found = &level;
        if (found == nullptr) throw evaluation_error("--levels: '" + name + "' is not one of 1e-2, 1e-3, 1e-4, 1e-5, 3e-6, 1e-6");
        levels.push_back({found->name, found->parameters.match_threshold});
    }
    if (levels.empty()) throw evaluation_error("--levels: name at least one level, or all");
    return levels;
}

}  // namespace qvtool
