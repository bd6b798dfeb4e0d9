/*
 * Turns the recorded scores of an evaluation into error rates, failure counts and their wording
 * for reports. Failures to enrol and acquire are tallied per distinct image, once, since they do
 * not depend on the attempt count. For each attempt count the trials then pass one at a time
 * through a single visitor, which fills the score histograms, the per-level counts and the
 * weighted lists for the bootstrap. Rates over the curve, the bootstrap and the figures at a fixed
 * FMR follow in that order, each drawing on what came before.
 */
#include "evaluation_figures.h"

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <map>
#include <set>

#include "decode.h"
#include "evaluation_report.h"

namespace qvtool {

namespace {

// Distinct enrolment images and distinct probe images of the comparisons,
// with the first reason recorded for each failure.
void count_captures(const evaluation_record& r, failure_figures* enrolment, failure_figures* acquisition) {
    // Keyed by image, so one used in many comparisons counts once, and its first counted
    // comparison settles its reason.
    std::map<std::size_t, std::string> enrolled, probed;  // image -> failure reason ("" when acquired)
    const auto read_error = [&](std::size_t image) {
        return image < r.read_errors.size() ? r.read_errors[image] : std::string();
    };
    for (std::size_t i = 0; i < r.scores.size(); ++i) {
        // An empty present list means every row counts. A row marked absent must be skipped,
        // because a default scored_comparison reads as enrolled and acquired.
        if (!r.present.empty() && !r.present[i]) continue;
        const planned_comparison& c = r.plan.comparisons[i];
        const scored_comparison& o = r.scores[i];
        if (!enrolled.count(c.enrol)) {
            std::string why;
            if (o.enrol_code == IMAGE_NOT_READ) why = "enrolment image not read: " + read_error(c.enrol);
            else if (o.enrol_code != 0) why = "enrolment refused: code " + std::to_string(o.enrol_code) + " (" + result_name(o.enrol_code) + ")";
            enrolled[c.enrol] = why;
        }
        std::string why;
        // An unreadable probe with no recorded read error is put down to the library refusing the
        // image, not to the file.
        if (o.probe_capture == capture_state::no_finger) why = "no finger found";
        else if (o.probe_capture == capture_state::unreadable)
            why = read_error(c.probe).empty() ? "probe image refused by the library" : "probe image not read: " + read_error(c.probe);
        probed.emplace(c.probe, why);
    }
    // The same tally serves both tables; the map's order lists the failed images by image index.
    for (const auto& [table, out] : {std::pair<const std::map<std::size_t, std::string>*, failure_figures*>{&enrolled, enrolment},
                                     {&probed, acquisition}}) {
        out->rate.of = table->size();
        for (const auto& [image, why] : *table)
            if (!why.empty()) {
                ++out->rate.count;
                out->images.push_back({r.plan.images[image].name, why});
            }
    }
}

// With fewer impostors than the FMR needs, the rate and interval are zeroed, so a caller must ask
// measured() before taking 0 as a result.
fixed_fmr_figure at_fixed_fmr(double fmr, std::size_t impostor, double fnmr, rate_interval interval) {
    fixed_fmr_figure f{fmr, impostor, impostors_needed(fmr), fnmr, interval};
    if (!f.measured()) f.fnmr = 0, f.interval = {};
    return f;
}

}  // namespace

// Takes a fraction, not a per cent: 0.00347 gives "0.347". Zero is sent to the two-decimal form
// and reads "0.00"; below 0.0001 % the %.3g form switches to an exponent.
std::string percent_figure(double rate) {
    char text[32];
    // Two decimals down to 1 %, three significant digits below.
    std::snprintf(text, sizeof text, rate >= 0.01 || rate == 0 ? "%.2f" : "%.3g", 100 * rate);
    return text;
}

std::string rate_with_interval(const counted_rate& r) {
    if (r.of == 0) return "-";
    if (r.zero()) return "0 %, at most " + percent_figure(rule_of_three(r.of)) + " %";
    const rate_interval i = r.interval();
    return percent_figure(r.rate()) + " % [" + percent_figure(i.low) + ", " + percent_figure(i.high) + "]";
}

namespace {

// Each trial of the record at an attempt count, without building a list of
// them where every comparison is a trial of its own (fvc, full, pairs):
// a large run has tens of millions.
template <typename Visit>
void visit_trials(const evaluation_record& r, int attempts, Visit visit) {
    const protocol_kind kind = r.plan.proto.kind;
    // Here a trial may span several comparisons, and select needs the scores to choose its
    // enrolment, so the list has to be built.
    if (kind == protocol_kind::select || kind == protocol_kind::multi) {
        for (const evaluated_trial& t : evaluate_trials(r.plan, r.scores, attempts)) visit(t);
        return;
    }
    // One object is refilled for every comparison, so visit must copy what it keeps. Its attempts
    // stays 1 and its comparisons list empty, whatever attempt count was asked for.
    evaluated_trial t{role::genuine, 1, 0, 0, {}, -1};
    for (std::size_t i = 0; i < r.scores.size(); ++i) {
        const planned_comparison& c = r.plan.comparisons[i];
        const scored_comparison& o = r.scores[i];
        t.kind = c.kind;
        t.enrol_image = c.enrol;
        t.first_probe = c.probe;
        t.m = o.m;
        t.comparison_only_m = o.comparison_only_m;
        t.acquired = o.acquired();
        t.comparable = o.comparable();
        visit(t);
    }
}

// Trials of the same two fingers and score count once, with a weight: the
// bootstrap then costs what the distinct triples cost.
std::vector<finger_trial> gathered(std::vector<finger_trial> trials) {
    // Sorting brings equal triples together, so comparing with the last output entry is enough to
    // merge them. Three trials of fingers 2 and 5 at m = 40 become one with count 3.
    std::sort(trials.begin(), trials.end(), [](const finger_trial& a, const finger_trial& b) {
        return std::tie(a.enrol_finger, a.probe_finger, a.m) < std::tie(b.enrol_finger, b.probe_finger, b.m);
    });
    std::vector<finger_trial> out;
    for (const finger_trial& t : trials) {
        if (!out.empty() && out.back().enrol_finger == t.enrol_finger && out.back().probe_finger == t.probe_finger &&
            out.back().m == t.m)
            out.back().count += t.count;
        else
            out.push_back(t);
    }
    return out;
}

// Trials gathered as they come, so that the list holds little more than
// the distinct triples however many trials there are.
class trial_gathering {
public:
    void add(const finger_trial& t) {
        trials_.push_back(t);
        if (trials_.size() >= limit_) gather();
    }
    std::vector<finger_trial> take() {
        // Trials added since the last gathering are still unmerged.
        gather();
        return std::move(trials_);
    }

private:
    void gather() {
        trials_ = gathered(std::move(trials_));
        // The limit grows with the distinct triples: 900,000 left after merging put the next
        // gathering at 1,800,000. With a fixed limit, a list already near it would be sorted again
        // after almost every add.
        limit_ = std::max<std::size_t>(2 * trials_.size(), 1u << 20);
    }
    std::vector<finger_trial> trials_;
    std::size_t limit_ = 1u << 20;
};

}  // namespace

std::vector<result_figures> figures_by_attempts(const evaluation_record& r) {
    failure_figures enrolment, acquisition;
    count_captures(r, &enrolment, &acquisition);
    std::map<std::string, std::uint32_t> finger_index;
    // The size is read before the insertion and a repeated finger changes nothing, so fingers A,
    // A, B get the indexes 0 and 1.
    for (const set_image& image : r.plan.images) finger_index.emplace(image.finger, static_cast<std::uint32_t>(finger_index.size()));
    std::vector<std::uint32_t> finger_of(r.plan.images.size());
    for (std::size_t i = 0; i < r.plan.images.size(); ++i) finger_of[i] = finger_index[r.plan.images[i].finger];

    std::vector<result_figures> all;
    for (int a = 1; a <= r.plan.proto.attempts; ++a) {
        result_figures f;
        f.attempts = a;
        f.enrolment = enrolment;
        f.acquisition = acquisition;
        f.fingers = static_cast<std::uint32_t>(finger_index.size());
        trial_gathering genuine_boot, impostor_boot;
        for (const auto& l : r.levels) f.levels.push_back({l.name, l.threshold, {}, {}, {}, {}, {}, {}});
        visit_trials(r, a, [&](const evaluated_trial& t) {
            // Selection comparisons only serve to choose an enrolment; they are no trials.
            if (t.kind == role::selection) return;
            const bool genuine = t.kind == role::genuine;
            (genuine ? f.genuine : f.impostor) += 1;
            (genuine ? f.all_genuine_scores : f.all_impostor_scores).add(t.m);
            // Only acquired trials reach the curve and the bootstrap, while the all_ histograms
            // also hold the failures. A sequence of several probes is filed under the finger of
            // its first.
            if (t.acquired) {
                (genuine ? f.acquired_genuine : f.acquired_impostor) += 1;
                (genuine ? f.genuine_scores : f.impostor_scores).add(t.m);
                (genuine ? genuine_boot : impostor_boot).add({t.m, finger_of[t.enrol_image], finger_of[t.first_probe], 1});
            }
            if (t.comparable) (genuine ? f.comparable_genuine : f.comparable_impostor) += 1;
            for (level_figures& l : f.levels) {
                // Each trial enters up to three denominators. A genuine one whose probe shows no
                // finger, on a good enrolment, counts in gfnmr as a non-match, is left out of
                // fnmr, and enters comparison_only_fnmr judged by comparison_only_m.
                const bool matched = decided_at(t.m, l.threshold) != 0;
                const bool matched_alone = decided_at(t.comparison_only_m, l.threshold) != 0;
                if (genuine) {
                    ++l.gfnmr.of;
                    l.gfnmr.count += matched ? 0 : 1;
                    if (t.acquired) ++l.fnmr.of, l.fnmr.count += matched ? 0 : 1;
                    if (t.comparable) ++l.comparison_only_fnmr.of, l.comparison_only_fnmr.count += matched_alone ? 0 : 1;
                } else {
                    // For impostors the error is a match, so the counts are the reverse of the
                    // genuine branch.
                    ++l.gfmr.of;
                    l.gfmr.count += matched ? 1 : 0;
                    if (t.acquired) ++l.fmr.of, l.fmr.count += matched ? 1 : 0;
                    if (t.comparable) ++l.comparison_only_fmr.of, l.comparison_only_fmr.count += matched_alone ? 1 : 0;
                }
            }
        });
        f.over_m = rates_over_curve(rate_curve(f.genuine_scores, f.impostor_scores));
        f.bootstrap = bootstrap_over_fingers(genuine_boot.take(), impostor_boot.take(), f.fingers,
                                             BOOTSTRAP_RESAMPLES);
        // Needs over_m and bootstrap already filled. The impostors that count towards the required
        // number are the acquired ones, the same trials the curve was drawn from.
        f.at_1_percent = at_fixed_fmr(0.01, f.acquired_impostor, f.over_m.fmr100, f.bootstrap.fnmr_at_fmr_1_percent);
        f.at_0_1_percent = at_fixed_fmr(0.001, f.acquired_impostor, f.over_m.fmr1000, f.bootstrap.fnmr_at_fmr_0_1_percent);
        all.push_back(std::move(f));
    }
    return all;
}

}  // namespace qvtool
