// The comparisons that a protocol asks for, and the trials made of them.
#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>

#include "evaluation.h"
#include "image_io.h"

namespace qvtool {

// Splits at the last dot and the last underscore, so a finger name may hold underscores:
// "a_b_07.png" is finger "a_b", impression 7. Both parts must be non-empty. *image is written on
// success and left alone otherwise.
bool parse_image_name(const std::string& name, set_image* image) {
    const std::size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::size_t bar = stem.rfind('_');
    if (bar == std::string::npos || bar == 0 || bar + 1 >= stem.size()) return false;
    const std::string number = stem.substr(bar + 1);
    // At most six digits keeps std::stoi within the range of int, and the digit test rules out
    // signs and blanks.
    if (number.size() > 6 || number.find_first_not_of("0123456789") != std::string::npos) return false;
    image->name = name;
    image->finger = stem.substr(0, bar);
    image->impression = std::stoi(number);
    return true;
}

namespace {

// Brings the images of a finger together with impressions rising, which fingers_of() relies on.
// Fingers compare as text, so "10" comes before "9". The name settles ties, so the result does not
// depend on the order of the input.
bool image_order(const set_image& a, const set_image& b) {
    if (a.finger != b.finger) return a.finger < b.finger;
    if (a.impression != b.impression) return a.impression < b.impression;
    return a.name < b.name;
}

bool is_image_file(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot + 1);
    // ASCII letters are lowered by hand, so "TIF" and "tif" both match whatever the locale.
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    static const char* const known[] = {"tif", "tiff", "png", "pgm", "ppm", "pnm", "bmp"};
    for (const char* k : known)
        if (ext == k) return true;
    return false;
}

}  // namespace

// Names that do not parse are skipped without an error. Sorting puts equal captures side by side,
// so the duplicate check needs to look at neighbours alone: "7_1.tif" and "7_01.png" are both
// impression 1 of finger 7 and throw.
std::vector<set_image> images_from_names(const std::vector<std::string>& names) {
    std::vector<set_image> images;
    for (const std::string& name : names) {
        set_image image;
        if (parse_image_name(name, &image)) images.push_back(image);
    }
    std::sort(images.begin(), images.end(), image_order);
    for (std::size_t i = 1; i < images.size(); ++i)
        if (images[i].finger == images[i - 1].finger && images[i].impression == images[i - 1].impression)
            throw evaluation_error("two images of finger " + images[i].finger + ", impression " +
                                   std::to_string(images[i].impression) + ": " + images[i - 1].name + " and " + images[i].name);
    return images;
}

std::vector<set_image> scan_image_folder(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) throw evaluation_error(folder + ": cannot open the folder");
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name[0] != '.' && is_image_file(name)) names.push_back(name);
    }
    // Closed before the names are examined, because images_from_names() may throw and would leave
    // the folder open.
    closedir(dir);
    std::vector<set_image> images = images_from_names(names);
    if (images.empty()) throw evaluation_error(folder + ": no images named FINGER_IMPRESSION.ext (e.g. 101_1.tif)");
    return images;
}

// Trailing slashes go first, so "sets/db1//" gives "db1" and not an empty label. The size test
// stops the loop from emptying "/".
std::string folder_label(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::size_t slash = folder.rfind('/');
    return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

// Gives the form that parse_protocol() reads.
std::string protocol::text() const {
    switch (kind) {
    case protocol_kind::fvc: return "fvc";
    case protocol_kind::full: return "full";
    case protocol_kind::pairs: return "pairs:" + pairs_file;
    case protocol_kind::select: return "select:" + std::to_string(k);
    case protocol_kind::multi: return "multi:" + std::to_string(k);
    }
    return "";
}

// A default protocol stands for fvc and is returned unchanged. The number of probes and attempts
// is not part of this text.
protocol parse_protocol(const std::string& text) {
    protocol p;
    if (text == "fvc") return p;
    if (text == "full") {
        p.kind = protocol_kind::full;
        return p;
    }
    // "pairs:" without a file name fails the size test and reaches the general error at the end.
    if (text.rfind("pairs:", 0) == 0 && text.size() > 6) {
        p.kind = protocol_kind::pairs;
        p.pairs_file = text.substr(6);
        return p;
    }
    for (const auto& [prefix, kind] : {std::pair<std::string, protocol_kind>{"select:", protocol_kind::select},
                                       std::pair<std::string, protocol_kind>{"multi:", protocol_kind::multi}}) {
        if (text.rfind(prefix, 0) != 0) continue;
        const std::string number = text.substr(prefix.size());
        // Up to three digits, so K runs from 1 to 999. The length and digit tests come before
        // std::stoi, which would throw its own exception on other text.
        if (number.empty() || number.size() > 3 || number.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(number) < 1)
            throw evaluation_error("--protocol " + text + ": K must be a whole number from 1");
        p.kind = kind;
        p.k = std::stoi(number);
        return p;
    }
    throw evaluation_error("--protocol must be fvc, full, pairs:FILE, select:K or multi:K, not '" + text + "'");
}

void parse_probe_range(const std::string& text, protocol* p) {
    int first = 0, last = 0;
    char dots[3] = {};
    std::istringstream in(text);
    // Reads number, two dots, number, and then demands the end of the text, so "4..8x" is refused.
    // A range must start at 1 or later, which leaves first_probe = 0 free to mean that no range
    // was given. *p is changed after all checks have passed.
    if (!(in >> first) || !in.get(dots[0]) || !in.get(dots[1]) || dots[0] != '.' || dots[1] != '.' || !(in >> last) ||
        in.peek() != std::char_traits<char>::eof() || first < 1 || last < first)
        throw evaluation_error("--probes needs FIRST..LAST impressions, e.g. 4..8, not '" + text + "'");
    p->first_probe = first;
    p->last_probe = last;
}

const char* role_name(role r) {
    switch (r) {
    case role::genuine: return "genuine";
    case role::impostor: return "impostor";
    case role::selection: return "selection";
    }
    return "";
}

namespace {

// Image indexes per finger, in impression order.
std::vector<std::vector<std::size_t>> fingers_of(const std::vector<set_image>& images) {
    // Needs images sorted by finger, since a new group starts wherever the finger differs from the
    // image before. An unsorted list would split one finger into several groups.
    std::vector<std::vector<std::size_t>> fingers;
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (i == 0 || images[i].finger != images[i - 1].finger) fingers.emplace_back();
        fingers.back().push_back(i);
    }
    return fingers;
}

// The list is built from the group sizes alone, so it depends on the images staying in their
// sorted order.
void plan_fvc(evaluation_plan* plan, bool full) {
    std::vector<std::size_t> sizes;
    for (const auto& f : fingers_of(plan->images)) sizes.push_back(f.size());
    plan->comparisons = comparison_list::computed(sizes, full);
}

// Splits each finger's captures into enrolment candidates and probes, then lists the comparisons.
// With impressions 1 to 8, K = 3 and no range, 1 to 3 are candidates and 4 to 8 probes.
// evaluate_trials() repeats this split, so the two must change together.
void plan_candidates(evaluation_plan* plan) {
    const protocol& p = plan->proto;
    const auto fingers = fingers_of(plan->images);
    std::vector<std::vector<std::size_t>> candidates, probes;
    for (const auto& f : fingers) {
        candidates.emplace_back();
        probes.emplace_back();
        for (std::size_t i = 0; i < f.size(); ++i) {
            const int impression = plan->images[f[i]].impression;
            // Candidates are the first K captures by position, not by impression number: with
            // impressions 2, 5, 7 and K = 2 they are 2 and 5.
            if (static_cast<int>(i) < p.k) candidates.back().push_back(f[i]);
            else if (p.first_probe == 0 || (impression >= p.first_probe && impression <= p.last_probe))
                probes.back().push_back(f[i]);
        }
        // The loop above made these captures candidates without looking at the range. Throwing
        // here prevents a requested probe from being dropped silently.
        if (p.first_probe != 0)  // an explicit range may also reach into the candidates' impressions
            for (std::size_t i = 0; i < f.size() && static_cast<int>(i) < p.k; ++i)
                if (plan->images[f[i]].impression >= p.first_probe && plan->images[f[i]].impression <= p.last_probe)
                    throw evaluation_error("--probes " + std::to_string(p.first_probe) + ".." + std::to_string(p.last_probe) +
                                           " reaches the enrolment captures of finger " + plan->images[f[i]].finger);
        if (static_cast<int>(candidates.back().size()) < p.k || probes.back().empty())
            throw evaluation_error("finger " + plan->images[f[0]].finger + " has too few impressions for " + p.text());
        // With at least as many probes as attempts, the wrap-around in evaluate_trials() cannot
        // use one capture twice in a trial.
        if (static_cast<int>(probes.back().size()) < p.attempts)
            throw evaluation_error("finger " + plan->images[f[0]].finger + " has fewer probes than --attempts " +
                                   std::to_string(p.attempts));
    }
    // For select, each candidate is compared as enrolment with the other candidates of its finger,
    // K * (K - 1) comparisons: 6 for K = 3. With K = 1 the list of the sole candidate stays empty,
    // which choose_enrolments() allows for. One group is added for each finger, in finger order.
    if (p.kind == protocol_kind::select) {
        for (const auto& c : candidates) {
            evaluation_plan::selection_group group;
            group.candidates = c;
            for (const std::size_t e : c) {
                group.comparisons.emplace_back();
                for (const std::size_t q : c)
                    if (q != e) {
                        // The index is taken before the comparison is appended, so it is the place
                        // that the new entry will get.
                        group.comparisons.back().push_back(plan->comparisons.size());
                        plan->comparisons.push_back({e, q, role::selection});
                    }
            }
            plan->selections.push_back(group);
        }
    }
    // Every candidate meets every probe of every finger, also for select, where the choice is not
    // known until the scores are. Ten fingers with 3 candidates and 5 probes give 30 * 50 = 1500
    // comparisons, 150 of them genuine.
    for (std::size_t f = 0; f < fingers.size(); ++f)
        for (const std::size_t e : candidates[f])
            for (std::size_t g = 0; g < fingers.size(); ++g)
                for (const std::size_t q : probes[g])
                    plan->comparisons.push_back({e, q, f == g ? role::genuine : role::impostor});
}

}  // namespace

// Names must match image names exactly. The role follows from the finger names of the two images,
// not from the pairs list, and comparisons keep the order of the list.
evaluation_plan plan_pairs(const protocol& p, const std::vector<set_image>& images,
                           const std::vector<std::pair<std::string, std::string>>& pairs) {
    evaluation_plan plan;
    plan.proto = p;
    plan.images = images;
    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < images.size(); ++i) index[images[i].name] = i;
    for (const auto& [enrol, probe] : pairs) {
        const auto e = index.find(enrol), q = index.find(probe);
        if (e == index.end() || q == index.end())
            throw evaluation_error("pair '" + enrol + " " + probe + "': no such image named FINGER_IMPRESSION.ext in the set");
        plan.comparisons.push_back({e->second, q->second,
                                    images[e->second].finger == images[q->second].finger ? role::genuine : role::impostor});
    }
    if (plan.comparisons.empty()) throw evaluation_error(p.pairs_file + ": no pairs");
    return plan;
}

evaluation_plan plan_evaluation(const protocol& p, const std::vector<set_image>& images) {
    // Several attempts need a set of probe captures to step through, which the other protocols do
    // not define.
    if (p.attempts < 1) throw evaluation_error("--attempts must be at least 1");
    if (p.attempts > 1 && p.kind != protocol_kind::select && p.kind != protocol_kind::multi)
        throw evaluation_error("--attempts needs a protocol with fixed probe captures: select:K or multi:K");
    if (p.kind == protocol_kind::pairs) {
        std::ifstream in(p.pairs_file);
        if (!in) throw evaluation_error(p.pairs_file + ": cannot read the pairs file");
        std::vector<std::pair<std::string, std::string>> pairs;
        std::string line;
        while (std::getline(in, line)) {
            // Empty lines and lines starting with # are skipped. A line of blanks alone is an
            // error, and words after the second are ignored.
            if (line.empty() || line[0] == '#') continue;
            std::istringstream words(line);
            std::string enrol, probe;
            if (!(words >> enrol >> probe)) throw evaluation_error(p.pairs_file + ": a line needs ENROL PROBE: '" + line + "'");
            // Folder parts are cut off, so "set/101_1.tif" finds the image "101_1.tif".
            for (std::string* name : {&enrol, &probe}) {
                const std::size_t slash = name->rfind('/');
                if (slash != std::string::npos) *name = name->substr(slash + 1);
            }
            pairs.emplace_back(enrol, probe);
        }
        return plan_pairs(p, images, pairs);
    }
    evaluation_plan plan;
    plan.proto = p;
    plan.images = images;
    if (p.kind == protocol_kind::fvc || p.kind == protocol_kind::full) plan_fvc(&plan, p.kind == protocol_kind::full);
    else plan_candidates(&plan);
    return plan;
}

// Highest sum first, then higher quality, then the earlier candidate, because both tests are
// strict. Sums 120, 150, 150 with qualities 60, 40, 55 choose index 2. The size of the list marks
// that nothing is chosen yet. If no candidate enrolled, the result is 0, so callers get a usable
// index for a non-empty list. The three vectors must have equal length.
std::size_t choose_candidate(const std::vector<long>& summed_m, const std::vector<int>& quality,
                             const std::vector<bool>& enrolled) {
    std::size_t best = summed_m.size();
    for (std::size_t i = 0; i < summed_m.size(); ++i) {
        if (!enrolled[i]) continue;
        if (best == summed_m.size() || summed_m[i] > summed_m[best] ||
            (summed_m[i] == summed_m[best] && quality[i] > quality[best]))
            best = i;
    }
    return best == summed_m.size() ? 0 : best;
}

// outcomes must run parallel to plan.comparisons, as the groups hold indexes into both. The
// choices come in the order of the groups, which is finger order.
std::vector<selection_choice> choose_enrolments(const evaluation_plan& plan,
                                                const std::vector<scored_comparison>& outcomes) {
    std::vector<selection_choice> choices;
    for (const auto& group : plan.selections) {
        selection_choice choice;
        std::vector<int> quality;
        std::vector<bool> enrolled;
        for (std::size_t c = 0; c < group.candidates.size(); ++c) {
            long sum = 0;
            int q = 0;
            // A sole candidate has no comparisons to show that it enrolled, so it counts as
            // enrolled.
            bool ok = group.comparisons[c].empty();
            for (const std::size_t i : group.comparisons[c]) {
                // A comparison without a decision has m = -1 and adds nothing, rather than
                // lowering the sum.
                if (outcomes[i].m > 0) sum += outcomes[i].m;
                // The comparisons in this list share the same enrolment image, and quality and
                // enrolment code are taken from the last of them.
                q = outcomes[i].quality;
                ok = outcomes[i].enrol_code == 0;
            }
            choice.summed_m.push_back(sum);
            quality.push_back(q);
            enrolled.push_back(ok);
        }
        choice.chosen = choose_candidate(choice.summed_m, quality, enrolled);
        choices.push_back(choice);
    }
    return choices;
}

// Turns comparison scores into trials. outcomes must be parallel to plan.comparisons. The number
// of attempts is a parameter of its own, so one set of outcomes can be evaluated for several
// values without new comparisons.
std::vector<evaluated_trial> evaluate_trials(const evaluation_plan& plan,
                                             const std::vector<scored_comparison>& outcomes, int attempts) {
    std::vector<evaluated_trial> trials;
    // A trial decides by its best comparison; it counts as acquired when
    // any of its comparisons had both sides acquired.
    const auto decide = [&](evaluated_trial* t) {
        // Starting from -1 keeps a trial without a decision at -1. Scores of -1, 35 and 62 give
        // 62. The two maxima are taken separately and may come from different comparisons.
        t->m = t->comparison_only_m = -1;
        t->acquired = t->comparable = false;
        for (const std::size_t i : t->comparisons) {
            const scored_comparison& o = outcomes[i];
            t->m = std::max<int>(t->m, o.m);
            t->comparison_only_m = std::max<int>(t->comparison_only_m, o.comparison_only_m);
            t->acquired = t->acquired || o.acquired();
            t->comparable = t->comparable || o.comparable();
        }
    };
    const protocol_kind kind = plan.proto.kind;
    // Here each comparison is a trial of its own with one attempt, whatever attempts says, and the
    // trials keep the order of the comparisons.
    if (kind != protocol_kind::select && kind != protocol_kind::multi) {
        for (std::size_t i = 0; i < plan.comparisons.size(); ++i) {
            const planned_comparison& c = plan.comparisons[i];
            evaluated_trial t{c.kind, 1, c.enrol, c.probe, {i}, -1};
            decide(&t);
            trials.push_back(t);
        }
        return trials;
    }
    // (enrolment, probe) -> comparison, and each finger's candidates and probes.
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> index;
    // Selection comparisons are left out, because they serve to pick the enrolment and are not
    // trials.
    for (std::size_t i = 0; i < plan.comparisons.size(); ++i)
        if (plan.comparisons[i].kind != role::selection)
            index[{plan.comparisons[i].enrol, plan.comparisons[i].probe}] = i;
    const auto fingers = fingers_of(plan.images);
    std::vector<std::vector<std::size_t>> candidates(fingers.size()), probes(fingers.size());
    for (std::size_t f = 0; f < fingers.size(); ++f)
        for (std::size_t i = 0; i < fingers[f].size(); ++i) {
            const std::size_t image = fingers[f][i];
            // The first K captures are candidates, as in plan_candidates(). A later capture is a
            // probe if the plan compares it with the finger's first candidate, so captures outside
            // the probe range drop out without testing the range again.
            if (static_cast<int>(i) < plan.proto.k) candidates[f].push_back(image);
            else if (index.count({fingers[f][0], image})) probes[f].push_back(image);
        }
    std::vector<selection_choice> choices;
    if (kind == protocol_kind::select) choices = choose_enrolments(plan, outcomes);
    for (std::size_t f = 0; f < fingers.size(); ++f) {
        // For multi all candidates stay, and a trial takes the best score over them. For select
        // the list shrinks to the chosen one, and the comparisons of the others are not used.
        std::vector<std::size_t> kept = candidates[f];
        if (kind == protocol_kind::select) kept = {candidates[f][choices[f].chosen]};
        for (std::size_t g = 0; g < fingers.size(); ++g) {
            const std::size_t n = probes[g].size();
            // Each probe starts one trial, so the number of trials does not depend on attempts.
            // With 5 probes and 3 attempts, the trial at s = 4 uses probes 4, 0 and 1. For multi
            // with K = 3 that makes 9 comparisons in the trial.
            for (std::size_t s = 0; s < n; ++s) {
                // kept[0] and the starting probe label the trial. The comparisons it is decided by
                // are in its list.
                evaluated_trial t{f == g ? role::genuine : role::impostor, attempts, kept[0], probes[g][s], {}, -1};
                // Successive captures, wrapping round the finger's probes.
                for (const std::size_t e : kept)
                    for (int a = 0; a < attempts; ++a)
                        t.comparisons.push_back(index.at({e, probes[g][(s + static_cast<std::size_t>(a)) % n]}));
                decide(&t);
                trials.push_back(t);
            }
        }
    }
    return trials;
}

}  // namespace qvtool
