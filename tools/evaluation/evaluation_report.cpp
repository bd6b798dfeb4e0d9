/*
 * Turns the scored comparisons of an evaluation into text, and turns that text back into scores: a
 * CSV report, JSON lines, a JSON report, a summary for reading and a list of timings. The shared
 * state is the evaluation record, whose scores and present flags run parallel to the comparisons
 * of its plan, so one index names a comparison in all of them. Reading goes from the header, which
 * rebuilds the plan and sizes those vectors, to the rows, which can only be taken after it.
 * Merging joins the records of several shards by the same index and then checks that nothing is
 * absent. The JSON report gives rates only when every comparison is present.
 */
#include "evaluation_report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "evaluation_figures.h"
#include "report.h"

namespace qvtool {

// Element k holds the trials as they come out with k + 1 attempts, so a plan with 3 attempts gives
// three lists, for 1, 2 and 3. With attempts below 1 the result is empty.
std::vector<std::vector<evaluated_trial>> trials_by_attempts(const evaluation_record& r) {
    std::vector<std::vector<evaluated_trial>> all;
    for (int a = 1; a <= r.plan.proto.attempts; ++a) all.push_back(evaluate_trials(r.plan, r.scores, a));
    return all;
}

// Appends to both vectors without clearing them, so a caller can collect several lists of trials
// into one pair.
void split_scores(const std::vector<evaluated_trial>& trials, std::vector<int>* genuine, std::vector<int>* impostor) {
    for (const evaluated_trial& t : trials) {
        if (t.kind == role::genuine) genuine->push_back(t.m);
        if (t.kind == role::impostor) impostor->push_back(t.m);
    }
}

namespace {

// The reader compares the whole first line with this text and refuses a file with any other number
// at its end. The JSON report spells out the same words separately, so a new number has to be set
// in both places.
constexpr const char* CSV_MAGIC = "# qvmoc eval report 3";
// The columns from index to reason. Each level adds one match column after them, so a report with
// 3 levels has rows of 24 fields.
constexpr std::size_t CSV_FIXED_FIELDS = 21;

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside it: a,"b" becomes "a,""b""". Other text goes out unchanged.
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\n") == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Undoes csv_field for one line. The result starts with one empty field and each comma outside
// quotes opens another, so an empty line gives one field, not none, and a comma at the end gives a
// last empty field.
std::vector<std::string> csv_split(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Two quotes in a row inside a quoted field stand for one: one is stored and the extra
            // step of i passes over the second. This test has to come before the one for a closing
            // quote, or the first of the two would end the field.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') fields.back() += c, ++i;
            else if (c == '"') quoted = false;
            else fields.back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// The text goes into the CSV header, where read_csv_header turns it back into a range, and
// check_shard_of compares it. A first probe of 0 means that no range was set; first 2 and last 4
// give "2..4".
std::string probes_text(const protocol& p) {
    if (p.kind != protocol_kind::select && p.kind != protocol_kind::multi) return "all";
    if (p.first_probe == 0) return "rest";
    return std::to_string(p.first_probe) + ".." + std::to_string(p.last_probe);
}

// Only the names are written, joined by commas. The thresholds are not in the CSV, so a reader
// gets them from parse_levels by name.
std::string levels_text(const std::vector<level_choice>& levels) {
    std::string out;
    for (const auto& l : levels) out += (out.empty() ? "" : ",") + l.name;
    return out;
}

// Accepts the text only if all of it is a number. For "12x" stoi uses 2 of the 3 characters, so
// the value is refused. Empty text and values beyond int make stoi throw; that exception is
// swallowed so that these cases too end in the one error below, which names the file or column.
int to_int(const std::string& text, const std::string& what) {
    try {
        std::size_t used = 0;
        const int v = std::stoi(text, &used);
        if (used == text.size()) return v;
    } catch (const std::exception&) {
    }
    throw evaluation_error(what + ": '" + text + "' is not a number");
}

report rate(double v) { return report(v); }

// Takes a fraction, not a percentage: 0.0123 gives "1.23 %".
std::string percent(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f %%", 100 * v);
    return text;
}


// Failures to enrol: distinct enrolment images; failures to build data
// and empty data: comparisons.
struct failure_counts {
    std::size_t enrol_failures = 0, data_failures = 0, empty_data = 0, card_failures = 0;
    // Each map splits the matching total by code. Total and map entry are raised together, so the
    // entries of a map add up to its total.
    std::map<int, std::size_t> enrol_codes, data_codes, card_codes;
};

// Each comparison is counted under at most one cause, the first that stopped it: data build, then
// empty data, then the card. It walks all scores without looking at the present flags.
failure_counts count_failures(const evaluation_record& r) {
    failure_counts f;
    // Keyed by enrolment image, because the same image takes part in many comparisons. An image
    // that failed to enrol and stands in 10 comparisons is one failure, not 10.
    std::map<std::size_t, int> enrolled;
    for (std::size_t i = 0; i < r.scores.size(); ++i) {
        const scored_comparison& o = r.scores[i];
        enrolled[r.plan.comparisons[i].enrol] = o.enrol_code;
        // Without an enrolment or an acquired probe the later codes say nothing about data or
        // card. Enrolment failures are counted from the map after the loop.
        if (o.enrol_code != 0 || o.probe_capture != capture_state::acquired) continue;
        if (o.data_code != 0) ++f.data_failures, ++f.data_codes[o.data_code];
        else if (o.empty_data) ++f.empty_data;
        else if (o.card_code != 0) ++f.card_failures, ++f.card_codes[o.card_code];
    }
    for (const auto& [image, code] : enrolled)
        if (code != 0) ++f.enrol_failures, ++f.enrol_codes[code];
    return f;
}

// The numbers are the comparable trials less the acquired ones, so 500 comparable and 480 acquired
// genuine trials give 20. The acquired counts must not exceed the comparable ones, as the
// difference is unsigned and would wrap.
std::string comparison_only_words(const result_figures& f) {
    const std::size_t genuine = f.comparable_genuine - f.acquired_genuine, impostor = f.comparable_impostor - f.acquired_impostor;
    return "without the check for a finger (as validation and the card's decision alone give it), " + std::to_string(genuine) +
           " genuine and " + std::to_string(impostor) +
           " impostor trials more are compared: those whose probe shows no finger to the verification builder, which sends "
           "nothing for them (failures to acquire, non-matches in the generalised rates)";
}

report interval_report(const rate_interval& i) { return report::array().push(rate(i.low)).push(rate(i.high)); }

// A rate with its counts under the given names, its exact interval and,
// for a count of zero, the rule-of-three bound.
report counted_report(const counted_rate& c, const char* count_name, const char* of_name) {
    // at_most is set in both cases, with an empty value when the count is not zero, so a reader of
    // the JSON finds the same keys in every rate.
    return report::object()
        .set("rate", rate(c.rate()))
        .set(count_name, c.count)
        .set(of_name, c.of)
        .set("interval", interval_report(c.interval()))
        .set("at_most", c.zero() ? report(rate(rule_of_three(c.of))) : report());
}

// Enrolment and acquisition share this shape; the caller gives the names of the attempts and rate
// keys, such as "probes" and "fta". Each failed image is listed with its reason beside the totals.
report failures_report(const failure_figures& f, const char* attempts_name, const char* rate_name) {
    report images = report::array();
    for (const failed_image& i : f.images) images.push(report::object().set("image", i.image).set("reason", i.reason));
    return report::object()
        .set(attempts_name, f.rate.of)
        .set("failed", f.rate.count)
        .set(rate_name, rate(f.rate.rate()))
        .set("interval", interval_report(f.rate.interval()))
        .set("at_most", f.rate.zero() ? report(rate(rule_of_three(f.rate.of))) : report())
        .set("failed_images", images);
}

// Both outcomes carry the same keys. When the figure is measured the note is empty; when there
// were too few impostor comparisons the rate and interval are empty and the note says how many
// there were and how many it takes.
report fixed_fmr_report(const fixed_fmr_figure& f) {
    report out = report::object();
    out.set("fmr", rate(f.fmr)).set("impostor", f.impostor).set("impostor_needed", f.impostor_needed);
    if (f.measured()) return out.set("fnmr", rate(f.fnmr)).set("interval", interval_report(f.interval)).set("note", report());
    return out.set("fnmr", report()).set("interval", report())
        .set("note", "too few impostor comparisons: " + std::to_string(f.impostor) + " measured, at least " +
                         std::to_string(f.impostor_needed) + " needed to show an FMR of that size");
}

// The figures for one number of attempts. For each level, fnmr and fmr rest on trials with both
// sides acquired, gfnmr and gfmr on every attempt, and comparison_only on trials taken without the
// check for a finger. The interval of the EER comes from the bootstrap, not from the exact
// interval that counted rates use.
report result_report(const result_figures& f) {
    report per_level = report::array();
    for (const level_figures& l : f.levels)
        per_level.push(report::object()
                           .set("name", l.name)
                           .set("threshold", l.threshold)
                           .set("fnmr", counted_report(l.fnmr, "false_non_matches", "genuine"))
                           .set("fmr", counted_report(l.fmr, "false_matches", "impostor"))
                           .set("gfnmr", counted_report(l.gfnmr, "false_non_matches", "genuine"))
                           .set("gfmr", counted_report(l.gfmr, "false_matches", "impostor"))
                           .set("comparison_only", report::object()
                                                       .set("false_non_matches", l.comparison_only_fnmr.count)
                                                       .set("genuine", l.comparison_only_fnmr.of)
                                                       .set("false_matches", l.comparison_only_fmr.count)
                                                       .set("impostor", l.comparison_only_fmr.of)
                                                       .set("fnmr", rate(l.comparison_only_fnmr.rate()))
                                                       .set("fmr", rate(l.comparison_only_fmr.rate()))));
    return report::object()
        .set("attempts", f.attempts)
        .set("enrolment", failures_report(f.enrolment, "attempts", "fte"))
        .set("acquisition", failures_report(f.acquisition, "probes", "fta"))
        .set("genuine", f.genuine)
        .set("impostor", f.impostor)
        .set("acquired", report::object().set("genuine", f.acquired_genuine).set("impostor", f.acquired_impostor))
        .set("levels", per_level)
        .set("eer", report::object()
                        .set("rate", rate(f.over_m.eer))
                        .set("range", report::array().push(rate(f.over_m.eer_low)).push(rate(f.over_m.eer_high)))
                        .set("interval", interval_report(f.bootstrap.eer)))
        .set("fnmr_at_fmr_1_percent", fixed_fmr_report(f.at_1_percent))
        .set("fnmr_at_fmr_0_1_percent", fixed_fmr_report(f.at_0_1_percent))
        .set("zero_fmr", rate(f.over_m.zero_fmr))
        .set("zero_fnmr", rate(f.over_m.zero_fnmr))
        .set("bootstrap", report::object()
                              .set("over", "fingers")
                              .set("fingers", f.fingers)
                              .set("resamples", f.bootstrap.resamples)
                              .set("confidence", CONFIDENCE))
        .set("comparison_only", report::object()
                                    .set("genuine", f.comparable_genuine)
                                    .set("impostor", f.comparable_impostor)
                                    .set("explanation", comparison_only_words(f)));
}

// JSON keys are strings, so code 3 seen 5 times becomes "3": 5. The map keeps the codes in
// numerical order.
report codes_report(const std::map<int, std::size_t>& codes) {
    report out = report::object();
    for (const auto& [code, n] : codes) out.set(std::to_string(code), n);
    return out;
}

}  // namespace

// Stores the score of one comparison and keeps the reason when an image could not be read. The
// scores must already have an entry for this index. It does not set the present flag; callers such
// as take_csv_row do that themselves.
void evaluation_record::note(std::size_t index, const comparison_outcome& o) {
    scores[index] = score_of(o);
    // The lookup below indexes read_errors by image, so the vector must match the image list
    // before named runs.
    if (read_errors.size() != plan.images.size()) read_errors.resize(plan.images.size());
    const planned_comparison& c = plan.comparisons[index];
    // Records what follows the prefix: "probe image not read: bad size" stores "bad size" for the
    // probe. A reason with another beginning is ignored, and the first message for an image stays,
    // although the image may turn up in many comparisons.
    const auto named = [&](const char* prefix, std::size_t image) {
        const std::size_t n = std::strlen(prefix);
        if (o.reason.compare(0, n, prefix) == 0 && read_errors[image].empty()) read_errors[image] = o.reason.substr(n);
    };
    // An enrolment image that was not read is looked at first. The probe is blamed only when
    // enrolment succeeded, since the one reason text describes a single cause.
    if (o.enrol_code == IMAGE_NOT_READ) named("enrolment image not read: ", c.enrol);
    else if (o.enrol_code == 0 && o.probe_capture == capture_state::unreadable) named("probe image not read: ", c.probe);
}

// Applies to the JSON lines only; the CSV holds each present comparison whatever the mode. The
// last line serves the mode "failures", which keeps outcomes with a negative m.
bool record_wanted(const std::string& records, const comparison_outcome& o) {
    if (records == "all") return true;
    if (records == "none") return false;
    return o.m < 0;
}

// record_wanted treats an unknown word like "failures", so a mistyped mode has to be stopped here.
void check_records_mode(const std::string& records) {
    if (records != "all" && records != "failures" && records != "none")
        throw evaluation_error("--records must be all, failures or none, not '" + records + "'");
}

// Writes the lines that read_csv_header needs to rebuild the plan without the image set at hand.
// The comparison count is that of the whole plan, not of this shard, because row indices refer to
// the whole plan.
std::string csv_header(const evaluation_record& r) {
    std::ostringstream out;
    out << CSV_MAGIC << "\n";
    out << "# set=" << r.set_label << "\n";
    out << "# protocol=" << r.plan.proto.text() << "\n";
    out << "# probes=" << probes_text(r.plan.proto) << "\n";
    out << "# attempts=" << r.plan.proto.attempts << "\n";
    out << "# levels=" << levels_text(r.levels) << "\n";
    out << "# enrol_level=" << r.enrol_level << "\n";
    out << "# comparisons=" << r.plan.comparisons.size() << "\n";
    out << "# shard=" << r.shard_index << "/" << r.shard_count << "\n";
    out << "# records=" << r.records << "\n";
    out << "# images=";
    // Names are separated by single spaces and split again at white space, so a name must not
    // contain any. Their order matters too: check_shard_of compares the lists position by
    // position.
    for (std::size_t i = 0; i < r.plan.images.size(); ++i) out << (i ? " " : "") << r.plan.images[i].name;
    out << "\n";
    // These names, the values in csv_row and the field numbers in parse_csv_row are three copies
    // of one order. A column added to one has to be added to the others and to CSV_FIXED_FIELDS.
    out << "index,kind,enrol,probe,enrol_code,quality,probe_capture,data_code,data_length,card_code,tile_score,pair_score,m,"
           "comparison_only_m,reference_score,reference_step,windows,windows_inside,probe_placement,probe_quality,reason";
    for (const auto& l : r.levels) out << ",match_" << l.name;
    out << "\n";
    return out.str();
}

// The row carries its index in the plan, so rows can stand in any order in the file. Image names
// and the reason are the fields that go through csv_field, as they are free text.
std::string csv_row(const evaluation_record& r, std::size_t i, const comparison_outcome& o) {
    const planned_comparison& c = r.plan.comparisons[i];
    std::ostringstream out;
    out << i << "," << role_name(c.kind) << "," << csv_field(r.plan.images[c.enrol].name) << ","
        << csv_field(r.plan.images[c.probe].name) << "," << o.enrol_code << "," << o.quality << ","
        << capture_state_name(o.probe_capture) << "," << o.data_code << "," << o.data_length << "," << o.card_code << ","
        << o.tile_score << "," << o.pair_score << "," << o.m << "," << o.comparison_only_m << "," << o.figure.reference_score << ","
        << o.figure.reference_step << "," << o.figure.windows << "," << o.figure.windows_inside << "," << o.figure.placement << ","
        << o.figure.quality << "," << csv_field(o.reason);
    // The match columns are derived from m and the thresholds for the convenience of whoever reads
    // the table. parse_csv_row counts them but does not use their values.
    for (const auto& l : r.levels) out << "," << decided_at(o.m, l.threshold);
    out << "\n";
    return out.str();
}

// One comparison as a JSON object on a line of its own, with the decision for each level in the
// order of the record's levels.
std::string record_line(const evaluation_record& r, std::size_t i, const comparison_outcome& o) {
    const planned_comparison& c = r.plan.comparisons[i];
    report decisions = report::array();
    for (const auto& l : r.levels) decisions.push(decided_at(o.m, l.threshold));
    report line = report::object()
                      .set("index", i)
                      .set("kind", role_name(c.kind))
                      .set("enrol", r.plan.images[c.enrol].name)
                      .set("probe", r.plan.images[c.probe].name)
                      .set("codes", report::object().set("enrol", o.enrol_code).set("data", o.data_code).set("card", o.card_code))
                      .set("quality", o.quality)
                      .set("data_length", o.data_length)
                      .set("tile_score", o.tile_score)
                      .set("pair_score", o.pair_score)
                      .set("m", o.m)
                      .set("probe_capture", capture_state_name(o.probe_capture))
                      .set("comparison_only_m", o.comparison_only_m)
                      .set("figure", report::object()
                                         .set("reference_score", o.figure.reference_score)
                                         .set("reference_step", o.figure.reference_step)
                                         .set("windows", o.figure.windows)
                                         .set("windows_inside", o.figure.windows_inside)
                                         .set("placement", o.figure.placement)
                                         .set("quality", o.figure.quality))
                      .set("decisions", decisions)
                      .set("reason", o.reason);
    std::string text = line.to_json();
    // One line per record.
    std::string compact;
    // Tracks whether the position is inside a JSON string. Blanks and line breaks are dropped only
    // outside strings, so the layout of to_json goes while a reason such as "no finger" keeps its
    // space.
    bool quoted = false;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char ch = text[k];
        if (ch == '"' && (k == 0 || text[k - 1] != '\\')) quoted = !quoted;
        if (!quoted && (ch == '\n' || ch == ' ')) continue;
        compact += ch;
    }
    return compact + "\n";
}

// Lists the present comparisons with those of one probe next to each other. The sort is stable, so
// within a probe they stay in plan order: if comparisons 0 to 3 have the probes 5, 2, 5, 2, the
// order is 1, 3, 0, 2.
std::vector<std::size_t> record_order(const evaluation_record& r) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < r.present.size(); ++i)
        if (r.present[i]) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return r.plan.comparisons[a].probe < r.plan.comparisons[b].probe; });
    return order;
}

// outcomes is indexed by comparison like the plan, so it must have the full size even when the
// record holds a single shard. Entries that are not present are not touched.
std::string evaluation_csv(const evaluation_record& r, const std::vector<comparison_outcome>& outcomes) {
    std::string out = csv_header(r);
    for (const std::size_t i : record_order(r)) out += csv_row(r, i, outcomes[i]);
    return out;
}

std::string evaluation_records(const evaluation_record& r, const std::vector<comparison_outcome>& outcomes) {
    std::string out;
    for (const std::size_t i : record_order(r))
        if (record_wanted(r.records, outcomes[i])) out += record_line(r, i, outcomes[i]);
    return out;
}

// Turns one line into values without checking them against the plan, which is left to
// take_csv_row. levels must be the number of levels in the header, since it decides how many
// fields a row has.
csv_row_fields parse_csv_row(const std::string& line, std::size_t levels, const std::string& name) {
    const std::vector<std::string> f = csv_split(line);
    if (f.size() != CSV_FIXED_FIELDS + levels) throw evaluation_error(name + ": a row has " + std::to_string(f.size()) + " fields");
    csv_row_fields x;
    // A negative index becomes a huge unsigned value here, which take_csv_row then refuses as
    // beyond the comparisons.
    x.index = static_cast<std::size_t>(to_int(f[0], name + ": index"));
    x.kind = f[1];
    x.enrol = f[2];
    x.probe = f[3];
    x.outcome.enrol_code = to_int(f[4], name);
    x.outcome.quality = to_int(f[5], name);
    // The error of parse_capture_state does not know the file, so it is thrown again with the name
    // in front, like the errors of to_int.
    try {
        x.outcome.probe_capture = parse_capture_state(f[6]);
    } catch (const evaluation_error& e) {
        throw evaluation_error(name + ": " + e.what());
    }
    x.outcome.data_code = to_int(f[7], name);
    x.outcome.data_length = static_cast<std::uint32_t>(to_int(f[8], name));
    x.outcome.card_code = to_int(f[9], name);
    x.outcome.tile_score = to_int(f[10], name);
    x.outcome.pair_score = to_int(f[11], name);
    x.outcome.m = to_int(f[12], name);
    x.outcome.comparison_only_m = to_int(f[13], name);
    // The six values are given by position, in the order in which csv_row writes them, so they
    // depend on the order of the members of probe_figure.
    x.outcome.figure = probe_figure{to_int(f[14], name), to_int(f[15], name), to_int(f[16], name),
                                    to_int(f[17], name), to_int(f[18], name), to_int(f[19], name)};
    x.outcome.reason = f[20];
    return x;
}

// Reads up to and including the column line and leaves the stream at the first row. The record it
// returns has a full plan, but no comparison is marked present yet.
evaluation_record read_csv_header(std::istream& in, const std::string& name) {
    std::string line;
    if (!std::getline(in, line) || line != CSV_MAGIC) {
        // A file with the same opening words but another number gets its own message, so that the
        // user learns to run the shard again. An empty input leaves line empty and gets the
        // general error.
        if (line.rfind("# qvmoc eval report ", 0) == 0)
            throw evaluation_error(name + ": a report of an older qvmoc eval (" + line.substr(2) + "); run the shard again");
        throw evaluation_error(name + ": not a qvmoc eval CSV report");
    }
    std::map<std::string, std::string> meta;
    // Looks at the next character before taking a line, so the column line stays in the stream for
    // the check further down.
    while (in.peek() == '#' && std::getline(in, line)) {
        const std::size_t eq = line.find('=');
        if (line.size() < 2 || eq == std::string::npos) throw evaluation_error(name + ": bad line '" + line + "'");
        // The key starts after "# ". In "# set=abc" the sign = is at position 5, so the key is the
        // 3 characters from position 2, "set". Only the first = divides, so a value may contain
        // more of them. A repeated key keeps its last value.
        meta[line.substr(2, eq - 2)] = line.substr(eq + 1);
    }
    // Each of these is needed to rebuild the plan or to match shards. The records line is not in
    // the list: without it the record keeps its default mode.
    for (const char* key : {"set", "protocol", "probes", "attempts", "levels", "enrol_level", "comparisons", "shard", "images"})
        if (!meta.count(key)) throw evaluation_error(name + ": no '" + key + "' line");
    evaluation_record r;
    r.set_label = meta["set"];
    r.enrol_level = meta["enrol_level"];
    if (meta.count("records")) {
        check_records_mode(meta["records"]);
        r.records = meta["records"];
    }
    r.levels = parse_levels(meta["levels"]);
    // Shards count from 1, so "1/4" to "4/4" are valid while "0/4" and "5/4" are refused.
    // check_shard_of relies on this range when it uses the index less 1.
    if (std::sscanf(meta["shard"].c_str(), "%d/%d", &r.shard_index, &r.shard_count) != 2 || r.shard_count < 1 ||
        r.shard_index < 1 || r.shard_index > r.shard_count)
        throw evaluation_error(name + ": bad shard '" + meta["shard"] + "'");
    protocol p = parse_protocol(meta["protocol"]);
    // "all" and "rest" carry no numbers, so the protocol keeps what parse_protocol gave it. Any
    // other text must be a range.
    if (meta["probes"] != "all" && meta["probes"] != "rest") parse_probe_range(meta["probes"], &p);
    p.attempts = to_int(meta["attempts"], name + ": attempts");
    std::vector<std::string> names;
    std::istringstream words(meta["images"]);
    for (std::string w; words >> w;) names.push_back(w);
    const std::vector<set_image> images = images_from_names(names);
    const std::size_t count = static_cast<std::size_t>(to_int(meta["comparisons"], name + ": comparisons"));
    if (!std::getline(in, line) || line.rfind("index,kind,enrol,probe,", 0) != 0) throw evaluation_error(name + ": no column line");
    if (p.kind == protocol_kind::pairs) {
        // The pairs are the rows themselves (take_csv_row); a shard knows only its own.
        r.plan.proto = p;
        r.plan.images = images;
        // Placeholders, sized to the whole evaluation so that an index from any shard fits.
        // take_csv_row overwrites those that have a row; the others stay unmarked in present and
        // must not be read as real pairs.
        r.plan.comparisons.resize(count, planned_comparison{0, 0, role::genuine});
    } else {
        // For other protocols the plan follows from the protocol and the images alone, so it is
        // worked out again instead of being read.
        r.plan = plan_evaluation(p, images);
    }
    // Catches a file whose indices would point to other comparisons than those it was written for.
    if (r.plan.comparisons.size() != count) throw evaluation_error(name + ": the protocol does not give its comparison count");
    r.scores.assign(count, scored_comparison{});
    r.present.assign(count, 0);
    r.read_errors.assign(r.plan.images.size(), std::string());
    return r;
}

// Checks a row against the plan and then stores it. For pairs the plan entry is first made from
// the row itself; otherwise the row must agree with the computed plan.
void take_csv_row(evaluation_record* r, const csv_row_fields& x, const std::map<std::string, std::size_t>& image_index,
                  const std::string& name) {
    if (x.index >= r->present.size()) throw evaluation_error(name + ": row index beyond the comparisons");
    if (r->plan.proto.kind == protocol_kind::pairs) {
        const auto e = image_index.find(x.enrol), q = image_index.find(x.probe);
        if (e == image_index.end() || q == image_index.end()) throw evaluation_error(name + ": unknown image in a row");
        // Any word other than "genuine" is stored as impostor here, but the check that follows
        // compares the role's name with the word in the row, so an unknown kind still ends in an
        // error.
        r->plan.comparisons.set(x.index, {e->second, q->second, x.kind == "genuine" ? role::genuine : role::impostor});
    }
    const planned_comparison c = r->plan.comparisons[x.index];
    if (r->plan.images[c.enrol].name != x.enrol || r->plan.images[c.probe].name != x.probe || role_name(c.kind) != x.kind)
        throw evaluation_error(name + ": row " + std::to_string(x.index) + " is not the protocol's comparison");
    // Tested before note, so that a second row cannot replace the score of the first.
    if (r->present[x.index]) throw evaluation_error(name + ": row " + std::to_string(x.index) + " twice");
    r->note(x.index, x.outcome);
    r->present[x.index] = 1;
}

// Lets rows, which give images by name, be turned into positions. If a name occurred twice, the
// later position would be kept.
std::map<std::string, std::size_t> image_index_of(const evaluation_record& r) {
    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < r.plan.images.size(); ++i) index[r.plan.images[i].name] = i;
    return index;
}

// Reads a whole report, of one shard or of all. It does not ask for completeness: comparisons
// without a row stay unmarked in present. A blank line among the rows is an error, as it has one
// field.
evaluation_record read_evaluation_csv(const std::string& text, const std::string& name,
                                      std::vector<comparison_outcome>* outcomes) {
    std::istringstream in(text);
    evaluation_record r = read_csv_header(in, name);
    const std::map<std::string, std::size_t> index = image_index_of(r);
    // Given the full size at once, so that outcomes can be indexed like the plan. Comparisons
    // without a row keep a default outcome.
    if (outcomes != nullptr) outcomes->assign(r.present.size(), comparison_outcome{});
    for (std::string line; std::getline(in, line);) {
        const csv_row_fields x = parse_csv_row(line, r.levels.size(), name);
        take_csv_row(&r, x, index, name);
        if (outcomes != nullptr) (*outcomes)[x.index] = x.outcome;
    }
    return r;
}

// Starts from a copy of the first shard and adds the others. shard_outcomes must have one
// full-size vector for each shard, in the same order. Any mismatch, repetition or gap throws, so a
// returned record is complete.
evaluation_record merge_records(const std::vector<evaluation_record>& shards,
                                const std::vector<std::vector<comparison_outcome>>& shard_outcomes,
                                std::vector<comparison_outcome>* merged_outcomes) {
    if (shards.empty()) throw evaluation_error("eval merge: no reports");
    evaluation_record merged = shards[0];
    *merged_outcomes = shard_outcomes[0];
    std::vector<char> seen;
    for (const evaluation_record& s : shards) {
        // Also run for the first shard, which matches itself, because this call sizes seen and
        // marks the shard as given.
        check_shard_of(s, merged, &seen);
        // The position of the shard in its vector, found from its address, selects the outcomes
        // that belong to it.
        const std::vector<comparison_outcome>& full = shard_outcomes[static_cast<std::size_t>(&s - shards.data())];
        for (std::size_t i = 0; i < s.scores.size(); ++i) {
            if (!s.present[i]) continue;
            // The first shard is exempt: merged began as its copy, so its comparisons are already
            // marked present and would all look repeated.
            if (&s != &shards[0] && merged.present[i]) throw evaluation_error("eval merge: comparison " + std::to_string(i) + " twice");
            // A listed plan, as pairs have, holds placeholders for what other shards compared, so
            // the real pair is copied over together with its score.
            if (merged.plan.comparisons.is_listed()) merged.plan.comparisons.set(i, s.plan.comparisons[i]);
            // Going through note, not copying the score alone, also brings over the messages for
            // images that could not be read.
            merged.note(i, full[i]);
            (*merged_outcomes)[i] = full[i];
            merged.present[i] = 1;
        }
    }
    check_merged(merged, seen);
    // Set only at the end. Until then merged must keep the shard count of the first report, which
    // check_shard_of compares with the others.
    merged.shard_index = merged.shard_count = 1;
    return merged;
}

// Two reports belong together when set, protocol, attempts, probes, level names, enrolment level,
// shard count, plan size and image list agree. The records mode is not compared; the merged record
// keeps that of the first shard.
void check_shard_of(const evaluation_record& s, const evaluation_record& first, std::vector<char>* seen) {
    if (s.set_label != first.set_label || s.plan.proto.text() != first.plan.proto.text() ||
        s.plan.proto.attempts != first.plan.proto.attempts || probes_text(s.plan.proto) != probes_text(first.plan.proto) ||
        levels_text(s.levels) != levels_text(first.levels) || s.enrol_level != first.enrol_level ||
        s.shard_count != first.shard_count || s.plan.comparisons.size() != first.plan.comparisons.size() ||
        s.plan.images.size() != first.plan.images.size())
        throw evaluation_error("eval merge: the reports are not shards of one evaluation");
    for (std::size_t i = 0; i < s.plan.images.size(); ++i)
        if (s.plan.images[i].name != first.plan.images[i].name)
            throw evaluation_error("eval merge: the reports are not shards of one evaluation (their image lists differ)");
    // Sized on the first call, from the shard count that all reports have to share.
    if (seen->empty()) seen->assign(static_cast<std::size_t>(first.shard_count), 0);
    // The old value is tested and the mark set in one step: 0 the first time, which passes, and
    // not 0 when the same shard comes again.
    if ((*seen)[static_cast<std::size_t>(s.shard_index - 1)]++)
        throw evaluation_error("eval merge: shard " + std::to_string(s.shard_index) + " given twice");
}

// Absent shards are reported first, as that message tells the user which file to add: with 4
// shards and seen[2] at 0 it is "shard 3 of 4 is missing". The second loop finds comparisons that
// no report holds although all shards were given.
void check_merged(const evaluation_record& merged, const std::vector<char>& seen) {
    for (std::size_t i = 0; i < seen.size(); ++i)
        if (!seen[i]) throw evaluation_error("eval merge: shard " + std::to_string(i + 1) + " of " + std::to_string(seen.size()) + " is missing");
    for (std::size_t i = 0; i < merged.present.size(); ++i)
        if (!merged.present[i]) throw evaluation_error("eval merge: comparison " + std::to_string(i) + " is in no report");
}

// The figures are worked out over the whole plan, so for a single shard of several an empty list
// is passed on instead.
std::string evaluation_json(const evaluation_record& r) {
    const bool complete = std::all_of(r.present.begin(), r.present.end(), [](char c) { return c != 0; });
    return evaluation_json(r, complete ? figures_by_attempts(r) : std::vector<result_figures>{});
}

// For callers that already have the figures. An incomplete record gives only the description of
// the evaluation: failures, selection, results, trials and capture gating are left out, as they
// would count comparisons that were not made.
std::string evaluation_json(const evaluation_record& r, const std::vector<result_figures>& figures) {
    report out = report::object();
    out.set("format", "qvmoc eval report 3");
    out.set("set", r.set_label);
    out.set("protocol", r.plan.proto.text());
    out.set("probes", probes_text(r.plan.proto));
    out.set("attempts", r.plan.proto.attempts);
    out.set("enrol_level", r.enrol_level);
    out.set("shard", std::to_string(r.shard_index) + "/" + std::to_string(r.shard_count));
    out.set("images", r.plan.images.size());
    report levels = report::array();
    for (const auto& l : r.levels) levels.push(report::object().set("name", l.name).set("threshold", l.threshold));
    out.set("levels", levels);
    const bool complete = std::all_of(r.present.begin(), r.present.end(), [](char c) { return c != 0; });
    if (complete) {
        const failure_counts f = count_failures(r);
        out.set("failures", report::object()
                                .set("to_enrol", f.enrol_failures)
                                .set("to_enrol_codes", codes_report(f.enrol_codes))
                                .set("to_build_data", f.data_failures)
                                .set("to_build_data_codes", codes_report(f.data_codes))
                                .set("empty_data", f.empty_data)
                                .set("card_refusals", f.card_failures)
                                .set("card_refusal_codes", codes_report(f.card_codes)));
        if (r.plan.proto.kind == protocol_kind::select) {
            const std::vector<selection_choice> choices = choose_enrolments(r.plan, r.scores);
            report selection = report::array();
            // choices runs parallel to the selections of the plan, and summed_m to the candidates
            // of a group. chosen is a position among the candidates, not an image number, hence
            // the double lookup for the name. The finger is taken from the first candidate, so a
            // group must not be empty.
            for (std::size_t g = 0; g < choices.size(); ++g) {
                const auto& group = r.plan.selections[g];
                report names = report::array(), sums = report::array();
                for (std::size_t c = 0; c < group.candidates.size(); ++c) {
                    names.push(r.plan.images[group.candidates[c]].name);
                    sums.push(choices[g].summed_m[c]);
                }
                selection.push(report::object()
                                   .set("finger", r.plan.images[group.candidates[0]].finger)
                                   .set("candidates", names)
                                   .set("summed_m", sums)
                                   .set("chosen", r.plan.images[group.candidates[choices[g].chosen]].name));
            }
            out.set("selection", selection);
        }
        report results = report::array();
        for (const result_figures& x : figures) results.push(result_report(x));
        out.set("results", results);
    }
    // The comparisons themselves are in REPORT.csv and REPORT.records.jsonl.
    out.set("comparisons", r.plan.comparisons.size());
    out.set("records", r.records);
    // With these protocols a trial can join several comparisons, so its result cannot be read off
    // a single CSV row. The trials are listed for the full number of attempts only, while the
    // results above cover each number in figures.
    if (complete && (r.plan.proto.kind == protocol_kind::select || r.plan.proto.kind == protocol_kind::multi)) {
        report trials = report::array();
        for (const evaluated_trial& t : evaluate_trials(r.plan, r.scores, r.plan.proto.attempts)) {
            report decisions = report::array();
            for (const auto& l : r.levels) decisions.push(decided_at(t.m, l.threshold));
            trials.push(report::object()
                            .set("kind", role_name(t.kind))
                            .set("enrol", r.plan.images[t.enrol_image].name)
                            .set("first_probe", r.plan.images[t.first_probe].name)
                            .set("attempts", t.attempts)
                            .set("comparisons", report::array_of(t.comparisons))
                            .set("m", t.m)
                            .set("decisions", decisions));
        }
        out.set("trials", trials);
    }
    if (complete && r.capture.captures > 0) out.set("capture_gating", gated_report(gated_points(r, r.capture)));
    return out.to_json();
}


// Works out the figures without asking whether the record is complete. A caller with an incomplete
// record can pass an empty list to the other overload.
std::string evaluation_summary(const evaluation_record& r, const timing_samples& timing) {
    return evaluation_summary(r, figures_by_attempts(r), timing);
}

namespace {

std::string failures_line(const char* what, const char* attempts, const char* rate_name, const failure_figures& f) {
    std::ostringstream out;
    out << what << ": " << f.rate.count << " of " << f.rate.of << " " << attempts << " failed, " << rate_name << " "
        << rate_with_interval(f.rate) << "\n";
    for (const failed_image& i : f.images) out << "    " << i.image << ": " << i.reason << "\n";
    return out.str();
}

std::string count_text(const counted_rate& c) { return std::to_string(c.count) + "/" + std::to_string(c.of); }

// Gives percentages with the interval in brackets: 0.0123 with 0.008 and 0.0191 becomes "1.23 %
// [0.80, 1.91]". With too few impostors it gives the two counts instead of a rate.
std::string fixed_fmr_text(const fixed_fmr_figure& f) {
    if (!f.measured())
        return "not given (" + std::to_string(f.impostor) + " impostors, " + std::to_string(f.impostor_needed) + " needed)";
    char text[96];
    std::snprintf(text, sizeof text, "%.2f %% [%.2f, %.2f]", 100 * f.fnmr, 100 * f.interval.low, 100 * f.interval.high);
    return text;
}

}  // namespace

// Without figures the failure lines, the tables and the capture gating are left out, and the rest
// is still written. Failures to enrol and to acquire are taken from the first entry and printed
// once, not for each number of attempts.
std::string evaluation_summary(const evaluation_record& r, const std::vector<result_figures>& figures,
                               const timing_samples& timing) {
    std::ostringstream out;
    out << r.set_label << ", protocol " << r.plan.proto.text();
    if (r.plan.proto.kind == protocol_kind::select || r.plan.proto.kind == protocol_kind::multi)
        out << ", probes " << probes_text(r.plan.proto);
    out << ": " << r.plan.images.size() << " images, " << r.plan.comparisons.size() << " comparisons\n";
    if (!figures.empty()) {
        out << failures_line("failures to enrol", "enrolment attempts", "FTE", figures[0].enrolment);
        out << failures_line("failures to acquire", "probe captures", "FTA", figures[0].acquisition);
    }
    const failure_counts f = count_failures(r);
    // These comparisons had both sides acquired and still got no decision, so the failure lines
    // above do not show them. The line is left out when there are none.
    if (f.data_failures + f.empty_data + f.card_failures > 0) {
        out << "acquired but not decided: data build failures " << f.data_failures;
        for (const auto& [code, n] : f.data_codes) out << " [code " << code << ": " << n << "]";
        out << ", no data (reference tile not found) " << f.empty_data << ", card refusals " << f.card_failures << "\n";
    }
    out << "FNMR, FMR: comparisons with both sides acquired; GFNMR, GFMR: every attempt (a failure to enrol or acquire\n"
           "is a non-match and no false match); comparison only: no check for a finger.  [95 % interval]\n";
    for (const result_figures& x : figures) {
        if (r.plan.proto.attempts > 1) out << "\nwith " << x.attempts << " attempt" << (x.attempts > 1 ? "s" : "") << ":\n";
        out << "  genuine " << x.genuine << " (" << x.acquired_genuine << " acquired), impostor " << x.impostor << " ("
            << x.acquired_impostor << " acquired)\n";
        char line[400];
        // The widths here and in the row format further down have to stay the same, or the
        // headings no longer stand over their columns.
        std::snprintf(line, sizeof line, "  %-5s %4s  %-18s %-36s %-32s %-8s %s\n", "level", "thr", "GFNMR", "FNMR", "FMR",
                      "GFMR", "comparison only FNM, FM");
        out << line;
        for (const level_figures& l : x.levels) {
            char gfnmr[64], gfmr[64];
            // Rate and count are joined first so that the row format can pad them as one column.
            std::snprintf(gfnmr, sizeof gfnmr, "%s %% (%s)", percent_figure(l.gfnmr.rate()).c_str(), count_text(l.gfnmr).c_str());
            std::snprintf(gfmr, sizeof gfmr, "%s %%", percent_figure(l.gfmr.rate()).c_str());
            // The texts made here last until the call is over, which is long enough for their
            // c_str pointers. snprintf cuts a line that is too long instead of writing past the
            // buffer.
            std::snprintf(line, sizeof line, "  %-5s %4d  %-18s %-36s %-32s %-8s %s, %s\n", l.name.c_str(), l.threshold, gfnmr,
                          (rate_with_interval(l.fnmr) + " " + count_text(l.fnmr)).c_str(),
                          (rate_with_interval(l.fmr) + " " + count_text(l.fmr)).c_str(), gfmr,
                          count_text(l.comparison_only_fnmr).c_str(), count_text(l.comparison_only_fmr).c_str());
            out << line;
        }
        out << "  over m (acquired): EER " << percent(x.over_m.eer);
        // Without resamples there is no bootstrap interval to show, so the EER stands alone.
        if (x.bootstrap.resamples > 0) {
            char i[64];
            std::snprintf(i, sizeof i, " [%.2f, %.2f]", 100 * x.bootstrap.eer.low, 100 * x.bootstrap.eer.high);
            out << i;
        }
        out << ", FNMR at FMR 1 % " << fixed_fmr_text(x.at_1_percent) << ", at 0.1 % " << fixed_fmr_text(x.at_0_1_percent)
            << ",\n    ZeroFMR " << percent(x.over_m.zero_fmr) << ", ZeroFNMR " << percent(x.over_m.zero_fnmr)
            << "; intervals of these by a bootstrap over " << x.fingers << " fingers (" << x.bootstrap.resamples
            << " resamples)\n";
        // Explains the difference only if there is one; if each comparable trial was also
        // acquired, the sentence would speak of 0 trials.
        if (x.comparable_genuine + x.comparable_impostor > x.acquired_genuine + x.acquired_impostor)
            out << "  comparison only: " << comparison_only_words(x) << "\n";
    }
    if (!figures.empty() && r.capture.captures > 0) out << gated_summary(gated_points(r, r.capture));
    // Timings are optional: a run without enrolment and verification samples gets no line.
    if (!timing.enrol.empty() || !timing.verify.empty()) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "median time: enrolment %.1f ms, probe extraction %.1f ms (once per probe), verification data for "
                      "one header %.2f ms, comparison %.3f ms\n",
                      timing.enrol.median_ms(), timing.extract.median_ms(), timing.verify.median_ms(),
                      timing.compare.median_ms());
        out << line;
    }
    return out.str();
}

// One line for each distinct duration: "enrol 1250 3" says that 3 enrolments took 1250
// microseconds. Writing counts and not single samples keeps the text short and lets it be added up
// exactly.
std::string timing_text(const timing_samples& t) {
    std::ostringstream out;
    // The first pair is written with its type so that the short braces after it can take the same
    // one. The pointers refer to the counts in t, so nothing is copied.
    for (const auto& [kind, counts] : {std::pair<const char*, const time_counts*>{"enrol", &t.enrol}, {"verify", &t.verify},
                                       {"compare", &t.compare}, {"extract", &t.extract}})
        for (const auto& [us, n] : counts->per_microsecond) out << kind << " " << us << " " << n << "\n";
    return out.str();
}

// Adds to what t already holds, so the texts of several shards can be read one after the other:
// "enrol 1250 3" and "enrol 1250 2" together give 5. Reading stops at the end or at the first
// entry that does not fit the form.
void read_timing_text(const std::string& text, timing_samples* t) {
    std::istringstream in(text);
    std::string kind;
    std::int64_t us = 0;
    std::uint64_t n = 0;
    while (in >> kind >> us >> n) {
        // An unknown kind gives a null pointer, and its entry is passed over without an error.
        time_counts* counts = kind == "enrol" ? &t->enrol : kind == "verify" ? &t->verify : kind == "compare" ? &t->compare
                              : kind == "extract" ? &t->extract : nullptr;
        if (counts != nullptr) counts->per_microsecond[us] += n;
    }
}

}  // namespace qvtool
