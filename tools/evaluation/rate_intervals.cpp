/*
 * Turns error counts and score trials into intervals at the CONFIDENCE level. Counts go through
 * clopper_pearson, which inverts the incomplete beta function by bisection. Figures read off the
 * score curve go through bootstrap_over_fingers, which redraws the fingers from a seeded
 * generator, builds two weighted histograms per draw and takes percentiles of the collected rates.
 * The two routes share nothing but the confidence level.
 */
#include "rate_intervals.h"

#include <algorithm>
#include <cmath>

namespace qvtool {

namespace {

// The regularised incomplete beta function I_x(a, b), by its continued
// fraction (modified Lentz), on the side where it converges quickly.
double beta_fraction(double a, double b, double x) {
    // tiny stands in for a c or d that comes out near zero, as both end up in a denominator.
    // epsilon ends the loop once a round changes h by a relative amount below 1e-15.
    constexpr double tiny = 1e-300, epsilon = 1e-15;
    double c = 1, d = 1 - (a + b) * x / (a + 1);
    if (std::fabs(d) < tiny) d = tiny;
    d = 1 / d;
    double h = d;
    for (int m = 1; m <= 100000; ++m) {
        const double dm = m;
        double term = dm * (b - dm) * x / ((a + 2 * dm - 1) * (a + 2 * dm));
        d = 1 + term * d;
        c = 1 + term / c;
        if (std::fabs(d) < tiny) d = tiny;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1 / d;
        h *= d * c;
        term = -(a + dm) * (a + b + dm) * x / ((a + 2 * dm) * (a + 2 * dm + 1));
        d = 1 + term * d;
        c = 1 + term / c;
        if (std::fabs(d) < tiny) d = tiny;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1 / d;
        const double step = d * c;
        h *= step;
        if (std::fabs(step - 1) < epsilon) break;
    }
    return h;
}

double incomplete_beta(double a, double b, double x) {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    // Summed as logarithms, because the gamma values themselves overflow a double for large
    // counts.
    const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x));
    // Above this point the mirror rule I_x(a, b) = 1 - I_(1-x)(b, a) is used. front needs no
    // second computation, since swapping a with b and x with 1 - x leaves it unchanged.
    if (x < (a + 1) / (a + b + 2)) return front * beta_fraction(a, b, x) / a;
    return 1 - front * beta_fraction(b, a, 1 - x) / b;
}

// The p at which I_p(a, b) = target, by bisection (I rises with p).
double beta_quantile(double a, double b, double target) {
    double low = 0, high = 1;
    // The bracket halves each round, so about 50 rounds take it from 1 to below 1e-15; 200 is a
    // backstop.
    for (int i = 0; i < 200 && high - low > 1e-15; ++i) {
        const double mid = (low + high) / 2;
        (incomplete_beta(a, b, mid) < target ? low : high) = mid;
    }
    return (low + high) / 2;
}

// A small generator of our own so that the draws are the same with every
// standard library (splitmix64).
class draw_source {
public:
    explicit draw_source(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n) without the bias of a plain modulo.
    std::uint32_t below(std::uint32_t n) {
        // limit is a multiple of n, so the values below it give every remainder equally often. For
        // n = 10, UINT64_MAX ends in 5 and the top six values are drawn again. n must not be 0.
        const std::uint64_t limit = UINT64_MAX - UINT64_MAX % n;
        for (;;) {
            const std::uint64_t v = next();
            if (v < limit) return static_cast<std::uint32_t>(v % n);
        }
    }

private:
    std::uint64_t state_;
};

constexpr std::uint64_t BOOTSTRAP_SEED = 0x5156'4D4F'4345'5641ull;

rate_interval percentile_interval(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const double tail = (1 - CONFIDENCE) / 2;
    const auto at = [&](double q) {
        // Nearest rank: of 1000 values, 0.025 * 999 = 24.975 picks element 25 and 0.975 * 999 =
        // 974.025 picks element 974.
        const double position = q * static_cast<double>(values.size() - 1);
        return values[static_cast<std::size_t>(std::lround(position))];
    };
    return {at(tail), at(1 - tail)};
}

}  // namespace

rate_interval clopper_pearson(std::size_t k, std::size_t n) {
    if (n == 0) return {0, 1};
    const double tail = (1 - CONFIDENCE) / 2, kd = static_cast<double>(k), nd = static_cast<double>(n);
    rate_interval r;
    // At k = 0 and k = n one beta parameter would be 0, so the bound is set directly. For k = 0, n
    // = 10 the interval is 0 to about 0.308. k must not exceed n.
    r.low = k == 0 ? 0 : beta_quantile(kd, nd - kd + 1, tail);
    r.high = k == n ? 1 : beta_quantile(kd + 1, nd - kd, 1 - tail);
    return r;
}

double rule_of_three(std::size_t n) { return n == 0 ? 1 : std::min(1.0, 3.0 / static_cast<double>(n)); }

std::size_t impostors_needed(double fmr) { return static_cast<std::size_t>(std::ceil(3 / fmr - 1e-9)); }

bootstrap_figures bootstrap_over_fingers(const std::vector<finger_trial>& genuine, const std::vector<finger_trial>& impostor,
                                         std::uint32_t fingers, std::size_t resamples) {
    bootstrap_figures out;
    if (fingers == 0 || resamples == 0 || genuine.empty() || impostor.empty()) return out;
    out.resamples = resamples;
    draw_source draws(BOOTSTRAP_SEED);
    std::vector<double> weight(fingers);
    std::vector<double> eer, at_1, at_01;
    for (std::size_t b = 0; b < resamples; ++b) {
        std::fill(weight.begin(), weight.end(), 0.0);
        // As many draws as there are fingers, so the weights add up to `fingers`. Finger numbers
        // in the trials index this vector and must lie below that count.
        for (std::uint32_t f = 0; f < fingers; ++f) weight[draws.below(fingers)] += 1;
        score_histogram g, i;
        for (const finger_trial& t : genuine)
            if (weight[t.enrol_finger] > 0) g.add(t.m, weight[t.enrol_finger] * t.count);
        for (const finger_trial& t : impostor) {
            const double w = weight[t.enrol_finger] * weight[t.probe_finger];
            if (w > 0) i.add(t.m, w * t.count);
        }
        // A draw can miss the fingers of one kind of trial altogether; it then has no rates and
        // adds nothing to the percentiles.
        if (g.total <= 0 || i.total <= 0) continue;
        const score_rates r = rates_over_curve(rate_curve(g, i));
        eer.push_back(r.eer);
        at_1.push_back(r.fmr100);
        at_01.push_back(r.fmr1000);
    }
    out.eer = percentile_interval(eer);
    out.fnmr_at_fmr_1_percent = percentile_interval(at_1);
    out.fnmr_at_fmr_0_1_percent = percentile_interval(at_01);
    return out;
}

}  // namespace qvtool
