/*
 * Replays comparisons that are already scored, to see what a finger's tries would give if the host
 * first chose among several captures. Rule text is parsed into weights or the card pick, and the
 * plan supplies the window, the number of probe captures its fingers can share. gate_sequences
 * walks each trial's window once and records the m and capture count of each try spent.
 * gated_points then scores those sequences at each level, and the last functions turn the points
 * into a report tree or a text table. No comparison is run again: figures and m values are read
 * from the scores by comparison index, so plan and scores must belong together.
 */
#include "capture_gating.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "evaluation_report.h"
#include "report.h"

namespace qvtool {

namespace {

// The whole piece must be one number: "4x" stops stoi after one character of two and is refused.
// Empty text and values too large for int make stoi throw, which ends in the same error through
// used = 0.
int to_weight(const std::string& text, const std::string& whole) {
    std::size_t used = 0;
    int v = 0;
    try {
        v = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || v < -1000 || v > 1000)
        throw evaluation_error("capture rule '" + whole + "': weights are whole numbers -1000..1000 as R:Q:I");
    return v;
}

// What the ranking sees of one comparison.
qv::capture_figure figure_of(const scored_comparison& s) {
    // data_length carries only whether something is sent, not a size; gate_sequences tests it as a
    // flag.
    qv::capture_figure f;
    f.present = s.acquired() ? 1 : 0;
    f.data_length = s.sends() ? 1 : 0;
    f.reference_score = s.reference_score;
    f.quality = s.probe_quality;
    f.windows_inside = s.windows_inside;
    return f;
}

}  // namespace

capture_rule_choice parse_capture_rule(const std::string& text) {
    capture_rule_choice c;
    c.name = text;
    if (text == "reference") c.rule = qv::capture_rule{1, 0, 0};
    else if (text == "quality") c.rule = qv::capture_rule{0, 1, 0};
    else if (text == "card") c.by_card = true;
    else {
        // "4:1:0" gives a = 1 and b = 3, so the pieces are "4", "1" and "0". With no first colon,
        // b takes npos from a and one test covers both cases. A fourth number stays in the last
        // piece, where to_weight refuses it.
        const std::size_t a = text.find(':'), b = a == std::string::npos ? a : text.find(':', a + 1);
        if (b == std::string::npos)
            throw evaluation_error("capture rule '" + text + "': reference, quality, card or weights R:Q:I");
        c.rule = qv::capture_rule{to_weight(text.substr(0, a), text), to_weight(text.substr(a + 1, b - a - 1), text),
                                  to_weight(text.substr(b + 1), text)};
    }
    return c;
}

// An empty piece between commas reaches parse_capture_rule and is refused, while one comma at the
// very end adds no piece. The captures count is stored unchecked; check_capture_plan tests it
// against the plan.
gating_options gating_options_of_text(int captures, const std::string& rules) {
    gating_options o;
    o.captures = captures;
    std::istringstream list(rules);
    for (std::string r; std::getline(list, r, ',');) o.rules.push_back(parse_capture_rule(r));
    if (o.rules.empty()) throw evaluation_error("--capture-rule needs at least one rule");
    return o;
}

std::size_t capture_window(const evaluation_plan& plan) {
    // The probes of each finger are the images compared with its first
    // kept enrolment as genuine.
    std::map<std::size_t, std::size_t> probes;  // first enrolment image -> probes
    for (std::size_t i = 0; i < plan.comparisons.size(); ++i)
        if (const planned_comparison c = plan.comparisons[i]; c.kind == role::genuine) ++probes[c.enrol];
    // With 5 genuine probes for one enrolment and 3 for another the result is 3. The flag lets the
    // first count in whatever its size; a plan without genuine comparisons gives 0.
    std::size_t fewest = 0;
    bool first = true;
    for (const auto& [enrol, n] : probes) {
        if (first || n < fewest) fewest = n;
        first = false;
    }
    return fewest;
}

void check_capture_plan(const evaluation_plan& plan, int captures) {
    // This test comes first so that the later cast to an unsigned type sees a positive number. A
    // window of 0 then fails for every accepted value.
    if (captures < 1) throw evaluation_error("--captures must be at least 1");
    if (plan.proto.kind != protocol_kind::select && plan.proto.kind != protocol_kind::multi)
        throw evaluation_error("--captures needs a protocol with fixed probe captures: select:K or multi:K");
    const std::size_t window = capture_window(plan);
    if (window < static_cast<std::size_t>(captures))
        throw evaluation_error("--captures " + std::to_string(captures) + " needs " + std::to_string(captures) +
                               " probe captures a finger; the fewest is " + std::to_string(window));
}

std::vector<gated_sequence> gate_sequences(const evaluation_plan& plan, const std::vector<scored_comparison>& scores,
                                           int captures, int attempts, const capture_rule_choice& rule) {
    const std::size_t window = capture_window(plan);
    std::vector<gated_sequence> out;
    // The window divides the comparison count below, so a plan without genuine probes has to leave
    // here.
    if (window == 0) return out;
    // A trial over the whole window lists, per kept enrolment, the
    // window's captures in the order the finger gives them.
    for (const evaluated_trial& t : evaluate_trials(plan, scores, static_cast<int>(window))) {
        if (t.kind == role::selection) continue;
        // The comparisons form one row of `window` entries per kept enrolment: capture j against
        // enrolment e is at e * window + j.
        const std::size_t kept = t.comparisons.size() / window;
        gated_sequence g{t.kind, t.enrol_image, t.first_probe, {}, {}};
        // Shared by all tries of the sequence and only ever moved forward, which keeps a capture
        // from being used in two tries.
        std::size_t next = 0;
        std::vector<std::size_t> group;
        std::vector<qv::capture_figure> figures;
        std::vector<int> m;
        while (static_cast<int>(g.m.size()) < attempts && next < window) {
            group.clear();
            while (static_cast<int>(group.size()) < captures && next < window) {
                const std::size_t j = next++;
                bool acquired = false;
                // One comparison that acquired the capture is enough, whichever kept enrolment it
                // was against.
                for (std::size_t e = 0; e < kept; ++e) acquired = acquired || scores[t.comparisons[e * window + j]].acquired();
                if (acquired) group.push_back(j);
            }
            // Happens only when the window ran out without another acquired capture. A group that
            // is merely short, at the end of the window, is still used.
            if (group.empty()) break;
            // A capture meets every kept enrolment; it ranks by the best of
            // its figures and is decided by the best of its m.
            figures.assign(group.size(), qv::capture_figure{});
            m.assign(group.size(), -1);
            for (std::size_t k = 0; k < group.size(); ++k) {
                // The first figure that sends is taken without a comparison, because weights may
                // be negative and an untouched default figure could outrank a real one.
                bool ranked = false;
                for (std::size_t e = 0; e < kept; ++e) {
                    const scored_comparison& s = scores[t.comparisons[e * window + group[k]]];
                    m[k] = std::max<int>(m[k], s.m);
                    const qv::capture_figure f = figure_of(s);
                    if (!f.data_length) continue;
                    if (!ranked || qv::capture_rank(f, rule.rule) > qv::capture_rank(figures[k], rule.rule)) figures[k] = f;
                    ranked = true;
                }
            }
            // group.size() means that no capture was chosen, in both branches.
            std::size_t chosen = group.size();
            if (rule.by_card) {
                // On equal m the earlier capture stays chosen, since only a greater one replaces
                // it.
                for (std::size_t k = 0; k < group.size(); ++k)
                    if (figures[k].data_length && (chosen == group.size() || m[k] > m[chosen])) chosen = k;
            } else {
                chosen = qv::choose_capture(figures.data(), figures.size(), rule.rule);
            }
            // The captures of this group stay used up: next has already moved on, so they count in
            // captures_taken of the following try.
            if (chosen == group.size()) continue;  // nothing to send: no try spent
            g.m.push_back(m[chosen]);
            // Counts refused captures too. With three captures a try and the second one refused,
            // the group is 0, 2, 3 and the value is 4.
            g.captures_taken.push_back(static_cast<int>(next));
        }
        // A sequence without any try is kept as well, so that gated_points counts it among the
        // non-matches.
        out.push_back(std::move(g));
    }
    return out;
}

std::vector<gated_point> gated_points(const evaluation_record& r, const gating_options& o) {
    std::vector<gated_point> points;
    if (o.captures < 1) return points;
    std::vector<capture_rule_choice> rules = o.rules;
    // The limit is added only when the caller did not name it, so it is not computed twice on that
    // account.
    if (std::none_of(rules.begin(), rules.end(), [](const capture_rule_choice& c) { return c.by_card; }))
        rules.push_back(parse_capture_rule("card"));
    const int attempts = r.plan.proto.attempts;
    const std::size_t window = capture_window(r.plan);
    for (const capture_rule_choice& rule : rules)
        for (int c = 1; c <= o.captures; ++c) {
            // The longest sequences hold the shorter ones: a sequence of
            // fewer tries is its first tries.
            const std::vector<gated_sequence> sequences = gate_sequences(r.plan, r.scores, c, attempts, rule);
            for (int a = 1; a <= attempts; ++a) {
                // Sequences of more captures than a finger has would reuse one.
                if (static_cast<std::size_t>(c) * static_cast<std::size_t>(a) > window) continue;
                gated_point p{rule.name, c, a, {}};
                // Every point gets its levels in this same order; gated_summary relies on it when
                // it looks up the limit by level index.
                for (const level_choice& l : r.levels) {
                    gated_level x{l.name, l.threshold, {}, {}, 0, 0};
                    double captures_spent = 0, tries_spent = 0;
                    for (const gated_sequence& s : sequences) {
                        // The size of m stands for no match. Only the first a tries are looked at,
                        // and the first one decided as a match ends the search.
                        std::size_t hit = s.m.size();
                        for (std::size_t k = 0; k < s.m.size() && static_cast<int>(k) < a; ++k)
                            if (decided_at(s.m[k], l.threshold)) {
                                hit = k;
                                break;
                            }
                        const bool matched = hit < s.m.size() && static_cast<int>(hit) < a;
                        if (s.kind == role::genuine) {
                            ++x.fnmr.of;
                            if (!matched) ++x.fnmr.count;
                            else captures_spent += s.captures_taken[hit], tries_spent += static_cast<double>(hit + 1);
                        } else {
                            ++x.fmr.of;
                            if (matched) ++x.fmr.count;
                        }
                    }
                    // The means cover matched genuine sequences only. Matches after 3 captures on
                    // try 1 and after 6 on try 2 give 4.5 captures and 1.5 tries; without a
                    // success both stay 0.
                    const std::size_t successes = x.fnmr.of - x.fnmr.count;
                    if (successes > 0) {
                        x.captures_per_success = captures_spent / static_cast<double>(successes);
                        x.tries_per_success = tries_spent / static_cast<double>(successes);
                    }
                    p.levels.push_back(x);
                }
                points.push_back(std::move(p));
            }
        }
    return points;
}

namespace {

report rate_report(const counted_rate& c) {
    // The counts go out beside the rate and its interval, so a reader can tell 0 of 10 from 0 of
    // 10000.
    const rate_interval i = c.interval();
    return report::object()
        .set("count", c.count)
        .set("of", c.of)
        .set("rate", report(c.rate()))
        .set("interval", report::array().push(report(i.low)).push(report(i.high)));
}

}  // namespace

// Points keep the order of gated_points: by rule, then captures, then attempts. The limit is an
// ordinary entry, known by its rule name "card".
report gated_report(const std::vector<gated_point>& points) {
    report out = report::array();
    for (const gated_point& p : points) {
        report levels = report::array();
        for (const gated_level& l : p.levels)
            levels.push(report::object()
                            .set("name", l.name)
                            .set("threshold", l.threshold)
                            .set("fnmr", rate_report(l.fnmr))
                            .set("fmr", rate_report(l.fmr))
                            .set("captures_per_success", report(l.captures_per_success))
                            .set("tries_per_success", report(l.tries_per_success)));
        out.push(report::object()
                     .set("rule", p.rule)
                     .set("captures", p.captures)
                     .set("attempts", p.attempts)
                     .set("levels", levels));
    }
    return out;
}

std::string gated_summary(const std::vector<gated_point>& points) {
    // No points means no heading either, so the result can be appended to other text
    // unconditionally.
    if (points.empty()) return "";
    std::ostringstream out;
    out << "\ncapture gating: each try sends the best of the next C captures no earlier try used; FNMR over every\n"
           "genuine sequence, FMR over every impostor sequence [95 % interval]; the rule 'card' picks by the card's own m\n";
    // The limit beside each rule at the same point.
    const auto limit = [&](const gated_point& p, std::size_t level) -> const gated_level* {
        // Matched by rule name, captures and attempts. Without such a point the table shows "-" in
        // the limit column.
        for (const gated_point& q : points)
            if (q.rule == "card" && q.captures == p.captures && q.attempts == p.attempts) return &q.levels[level];
        return nullptr;
    };
    char line[400];
    std::snprintf(line, sizeof line, "  %-12s %2s %2s %-5s %-34s %-26s %-10s %s\n", "rule", "C", "N", "level", "FNMR", "FMR",
                  "limit FNMR", "captures, tries per success");
    out << line;
    for (const gated_point& p : points)
        for (std::size_t k = 0; k < p.levels.size(); ++k) {
            const gated_level& l = p.levels[k];
            const gated_level* bound = limit(p, k);
            // The strings built in the arguments live until the call returns, so their c_str
            // pointers hold while the line is formatted. snprintf cuts a line that would not fit
            // the buffer.
            std::snprintf(line, sizeof line, "  %-12s %2d %2d %-5s %-34s %-26s %-10s %.2f, %.2f\n", p.rule.c_str(), p.captures,
                          p.attempts, l.name.c_str(),
                          (rate_with_interval(l.fnmr) + " " + std::to_string(l.fnmr.count) + "/" + std::to_string(l.fnmr.of)).c_str(),
                          (std::to_string(l.fmr.count) + "/" + std::to_string(l.fmr.of)).c_str(),
                          bound ? (percent_figure(bound->fnmr.rate()) + " %").c_str() : "-", l.captures_per_success,
                          l.tries_per_success);
            out << line;
        }
    return out.str();
}

}  // namespace qvtool
