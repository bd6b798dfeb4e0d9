/*
 * Turns the outcomes of a plan's comparisons into a CSV report, a JSON report and a short text
 * summary. The CSV can be read back: read_evaluation_csv rebuilds the plan from the header lines,
 * checks the rows against it and marks in present which comparisons it found. merge_records joins
 * such partial records into one without gaps. Error rates are not stored in the CSV but worked out
 * again from the m values: trials are made for each number of attempts, split into genuine and
 * impostor scores, and then counted at each level's threshold and over m as a whole.
 */
#include "evaluation_report.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "report.h"

namespace qvtool {

// Element a - 1 holds the trials with a attempts, from one up to the protocol's number. All are
// made from the same outcomes, so no comparison runs again.
std::vector<std::vector<evaluated_trial>> trials_by_attempts(const evaluation_record& r) {
    std::vector<std::vector<evaluated_trial>> all;
    for (int a = 1; a <= r.plan.proto.attempts; ++a) all.push_back(evaluate_trials(r.plan, r.outcomes, a));
    return all;
}

// Appends to both lists without clearing them, so callers pass fresh vectors for each number of
// attempts.
void split_scores(const std::vector<evaluated_trial>& trials, std::vector<int>* genuine, std::vector<int>* impostor) {
    for (const evaluated_trial& t : trials) {
        if (t.kind == role::genuine) genuine->push_back(t.m);
        if (t.kind == role::impostor) impostor->push_back(t.m);
    }
}

namespace {

// The reader compares the whole first line with this text, so a change here makes it refuse
// reports written before. The JSON report names its format with a literal of its own.
constexpr const char* CSV_MAGIC = "# qvmoc eval report 1";

// Quotes a field only when needed and doubles the quotes inside it: a,"b" becomes "a,""b""".
// csv_split undoes this.
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\n") == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Returns at least one field, even for an empty line, and keeps empty fields between commas, so
// the caller can check the count. The line x,"b,""c""",d gives the three fields x then b,"c" then
// d.
std::vector<std::string> csv_split(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // A doubled quote inside a quoted field stands for one quote. The extra step of i
            // skips its second half, which would otherwise be taken for the closing quote.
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

// read_evaluation_csv knows the words "all" and "rest" and hands any other text to
// parse_probe_range, so both sides must change together. "rest" means every image after the first
// K.
std::string probes_text(const protocol& p) {
    if (p.kind != protocol_kind::select && p.kind != protocol_kind::multi) return "all";
    if (p.first_probe == 0) return "rest";
    return std::to_string(p.first_probe) + ".." + std::to_string(p.last_probe);
}

// Only the names are written. On reading, parse_levels has to supply the thresholds for them
// again.
std::string levels_text(const std::vector<level_choice>& levels) {
    std::string out;
    for (const auto& l : levels) out += (out.empty() ? "" : ",") + l.name;
    return out;
}

// Turns the exceptions of std::stoi, for text that is no number or does not fit an int, into one
// error that names the place.
int to_int(const std::string& text, const std::string& what) {
    try {
        std::size_t used = 0;
        const int v = std::stoi(text, &used);
        // std::stoi stops at the first character it cannot use and would read "12x" as 12; the
        // count of characters used catches that.
        if (used == text.size()) return v;
    } catch (const std::exception&) {
    }
    throw evaluation_error(what + ": '" + text + "' is not a number");
}

report rate(double v) { return report(v); }

// Takes a fraction of one, not a percentage: 0.0123 prints as "1.23 %".
std::string percent(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f %%", 100 * v);
    return text;
}

// Prints the share with its counts, for example 3 of 400 as 0.75 % (3/400). A total of zero gives
// 0.00 % instead of a division by zero.
std::string fraction(std::size_t n, std::size_t of) {
    char text[64];
    std::snprintf(text, sizeof text, "%6.2f %% (%zu/%zu)", of ? 100.0 * static_cast<double>(n) / static_cast<double>(of) : 0.0, n, of);
    return text;
}

// Counts errors at each level's threshold. The totals are the sizes of the two score lists, so
// they are the same for all levels and may be zero; the callers guard the division.
std::vector<level_rates> rates_at_levels(const evaluation_record& r, const std::vector<int>& genuine,
                                         const std::vector<int>& impostor) {
    std::vector<level_rates> out;
    for (const auto& l : r.levels) {
        level_rates x{l.name, l.threshold, 0, genuine.size(), 0, impostor.size()};
        // The arithmetic counts on decided_at giving 0 or 1: a genuine score adds 1 when it does
        // not match, an impostor score adds 1 when it does.
        for (const int m : genuine) x.false_non_matches += 1 - static_cast<std::size_t>(decided_at(m, l.threshold));
        for (const int m : impostor) x.false_matches += static_cast<std::size_t>(decided_at(m, l.threshold));
        out.push_back(x);
    }
    return out;
}

// Failures to enrol: distinct enrolment images; failures to build data
// and empty data: comparisons.
struct failure_counts {
    // Each map goes from a nonzero code to how often it occurred, and its counts add up to the
    // counter of the same stage. Empty data has no code and therefore no map.
    std::size_t enrol_failures = 0, data_failures = 0, empty_data = 0, card_failures = 0;
    std::map<int, std::size_t> enrol_codes, data_codes, card_codes;
};

// Each comparison counts only for the first stage that failed: enrolment, then building the data,
// then empty data, then the card. The order of the tests matters, since the counters would overlap
// otherwise.
failure_counts count_failures(const evaluation_record& r) {
    failure_counts f;
    std::map<std::size_t, int> enrolled;
    for (std::size_t i = 0; i < r.outcomes.size(); ++i) {
        const comparison_outcome& o = r.outcomes[i];
        // An image is usually enrolled in many comparisons. The map keeps one code per image, so
        // an image that fails in seven comparisons is one failure to enrol, not seven.
        enrolled[r.plan.comparisons[i].enrol] = o.enrol_code;
        if (o.enrol_code != 0) continue;
        if (o.data_code != 0) ++f.data_failures, ++f.data_codes[o.data_code];
        else if (o.data_length == 0) ++f.empty_data;
        else if (o.card_code != 0) ++f.card_failures, ++f.card_codes[o.card_code];
    }
    for (const auto& [image, code] : enrolled)
        if (code != 0) ++f.enrol_failures, ++f.enrol_codes[code];
    return f;
}

// The numeric codes become text, because they serve as the keys of the object.
report codes_report(const std::map<int, std::size_t>& codes) {
    report out = report::object();
    for (const auto& [code, n] : codes) out.set(std::to_string(code), n);
    return out;
}

}  // namespace

// Writes the header lines, a column line and one row per comparison that is present.
// read_evaluation_csv requires each of these header keys, so a key renamed here must be renamed
// there.
std::string evaluation_csv(const evaluation_record& r) {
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
    out << "# images=";
    // Rows name images, but the plan counts on their order. The reader sorts this list again with
    // images_from_names and so gets the same positions.
    for (std::size_t i = 0; i < r.plan.images.size(); ++i) out << (i ? " " : "") << r.plan.images[i].name;
    out << "\n";
    // These are 13 fixed columns, followed by one per level. The reader picks fields by position
    // and requires exactly that number, so a new column has to be added on both sides.
    out << "index,kind,enrol,probe,enrol_code,quality,data_code,data_length,card_code,tile_score,pair_score,m,reason";
    for (const auto& l : r.levels) out << ",match_" << l.name;
    out << "\n";
    for (std::size_t i = 0; i < r.outcomes.size(); ++i) {
        // A shard has outcomes for only some comparisons. The others leave no row, and the written
        // index keeps the remaining rows in their places.
        if (!r.present[i]) continue;
        const planned_comparison& c = r.plan.comparisons[i];
        const comparison_outcome& o = r.outcomes[i];
        out << i << "," << role_name(c.kind) << "," << csv_field(r.plan.images[c.enrol].name) << ","
            << csv_field(r.plan.images[c.probe].name) << "," << o.enrol_code << "," << o.quality << "," << o.data_code << ","
            << o.data_length << "," << o.card_code << "," << o.tile_score << "," << o.pair_score << "," << o.m << ","
            << csv_field(o.reason);
        // The decisions are there for people and other tools. The reader counts these fields but
        // does not use their values, since they follow from m and the threshold.
        for (const auto& l : r.levels) out << "," << decided_at(o.m, l.threshold);
        out << "\n";
    }
    return out.str();
}

// Rebuilds a record in a fixed order: header lines, protocol with range and attempts, images,
// rows, plan, and last the check of each row against the plan. Any mismatch throws, so a returned
// record agrees with its own protocol. The plan needs the range and the attempts, so both must be
// set before it is made.
evaluation_record read_evaluation_csv(const std::string& text, const std::string& name) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != CSV_MAGIC) throw evaluation_error(name + ": not a qvmoc eval CSV report");
    std::map<std::string, std::string> meta;
    // Peeking first leaves the column line in the stream for the check below.
    while (in.peek() == '#' && std::getline(in, line)) {
        const std::size_t eq = line.find('=');
        if (line.size() < 2 || eq == std::string::npos) throw evaluation_error(name + ": bad line '" + line + "'");
        // Position 2 skips the "# " in front: "# set=abc" gives key "set" and value "abc". The
        // first '=' splits the line, so a value may contain more of them.
        meta[line.substr(2, eq - 2)] = line.substr(eq + 1);
    }
    // With all keys known to be there, the later uses of meta[...] cannot quietly create an empty
    // value.
    for (const char* key : {"set", "protocol", "probes", "attempts", "levels", "enrol_level", "comparisons", "shard", "images"})
        if (!meta.count(key)) throw evaluation_error(name + ": no '" + key + "' line");
    evaluation_record r;
    r.set_label = meta["set"];
    r.enrol_level = meta["enrol_level"];
    r.levels = parse_levels(meta["levels"]);
    // Shards count from 1, so "2/4" is the second of four and "0/4" is refused. merge_records
    // subtracts 1 to index its list.
    if (std::sscanf(meta["shard"].c_str(), "%d/%d", &r.shard_index, &r.shard_count) != 2 || r.shard_count < 1 ||
        r.shard_index < 1 || r.shard_index > r.shard_count)
        throw evaluation_error(name + ": bad shard '" + meta["shard"] + "'");
    protocol p = parse_protocol(meta["protocol"]);
    // Without a range, first_probe keeps its default, which has to be 0 for probes_text to give
    // "rest" again.
    if (meta["probes"] != "all" && meta["probes"] != "rest") parse_probe_range(meta["probes"], &p);
    p.attempts = to_int(meta["attempts"], name + ": attempts");
    std::vector<std::string> names;
    std::istringstream words(meta["images"]);
    for (std::string w; words >> w;) names.push_back(w);
    const std::vector<set_image> images = images_from_names(names);
    const std::size_t count = static_cast<std::size_t>(to_int(meta["comparisons"], name + ": comparisons"));

    // Only the first four columns are checked by name; the field count of each row covers the
    // rest.
    if (!std::getline(in, line) || line.rfind("index,kind,enrol,probe,", 0) != 0) throw evaluation_error(name + ": no column line");
    // Rows are held back as text names and outcomes, because they can be checked only after the
    // plan exists, and for pairs the plan itself comes from them.
    struct row {
        std::size_t index;
        std::string enrol, probe, kind;
        comparison_outcome o;
    };
    std::vector<row> rows;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = csv_split(line);
        if (f.size() != 13 + r.levels.size()) throw evaluation_error(name + ": a row has " + std::to_string(f.size()) + " fields");
        row x;
        x.index = static_cast<std::size_t>(to_int(f[0], name + ": index"));
        x.kind = f[1];
        x.enrol = f[2];
        x.probe = f[3];
        x.o.enrol_code = to_int(f[4], name);
        x.o.quality = to_int(f[5], name);
        x.o.data_code = to_int(f[6], name);
        x.o.data_length = static_cast<std::uint32_t>(to_int(f[7], name));
        x.o.card_code = to_int(f[8], name);
        x.o.tile_score = to_int(f[9], name);
        x.o.pair_score = to_int(f[10], name);
        x.o.m = to_int(f[11], name);
        x.o.reason = f[12];
        // A negative index turns into a huge unsigned value in the conversion above, so this test
        // refuses it as well. It has to come before any use of the index as a position.
        if (x.index >= count) throw evaluation_error(name + ": row index beyond the comparisons");
        rows.push_back(x);
    }
    if (p.kind == protocol_kind::pairs) {
        // The pairs are the rows themselves; a shard knows only its own.
        std::vector<std::pair<std::string, std::string>> pairs(count);
        for (const row& x : rows) pairs[x.index] = {x.enrol, x.probe};
        evaluation_plan plan;
        plan.proto = p;
        plan.images = images;
        std::map<std::string, std::size_t> index;
        for (std::size_t i = 0; i < images.size(); ++i) index[images[i].name] = i;
        // Positions without a row hold a placeholder, image 0 against itself. They stay unmarked
        // in present, and merge_records replaces them with the entries of the shard that has the
        // row.
        plan.comparisons.resize(count, planned_comparison{0, 0, role::genuine});
        for (const row& x : rows) {
            if (!index.count(x.enrol) || !index.count(x.probe)) throw evaluation_error(name + ": unknown image in a row");
            // Any word other than "genuine" becomes impostor here, but the row check further down
            // compares the role's name with the word, so a misspelt kind is still refused.
            plan.comparisons[x.index] = {index[x.enrol], index[x.probe], x.kind == "genuine" ? role::genuine : role::impostor};
        }
        r.plan = plan;
    } else {
        // The other protocols follow from the image list alone, so even a single shard gets the
        // whole plan. For pairs this call would need the original pairs file, which may not be at
        // hand.
        r.plan = plan_evaluation(p, images);
    }
    // Catches an image list or protocol that does not belong to the rows. For fvc, three fingers
    // of four images give 21 comparisons, and a header that says 20 is refused.
    if (r.plan.comparisons.size() != count) throw evaluation_error(name + ": the protocol does not give its comparison count");
    r.outcomes.assign(count, comparison_outcome{});
    r.present.assign(count, 0);
    for (const row& x : rows) {
        const planned_comparison& c = r.plan.comparisons[x.index];
        // An index alone could point to another comparison if the planning order had changed, so
        // both names and the role must agree with the plan.
        if (r.plan.images[c.enrol].name != x.enrol || r.plan.images[c.probe].name != x.probe || role_name(c.kind) != x.kind)
            throw evaluation_error(name + ": row " + std::to_string(x.index) + " is not the protocol's comparison");
        if (r.present[x.index]) throw evaluation_error(name + ": row " + std::to_string(x.index) + " twice");
        r.outcomes[x.index] = x.o;
        r.present[x.index] = 1;
    }
    return r;
}

// Joins the shards of one evaluation, given in any order. It starts from a copy of the first
// record and fills in the others; all shards must be there and each comparison must be covered
// once.
evaluation_record merge_records(const std::vector<evaluation_record>& shards) {
    if (shards.empty()) throw evaluation_error("eval merge: no reports");
    evaluation_record merged = shards[0];
    std::vector<char> seen(static_cast<std::size_t>(shards[0].shard_count), 0);
    for (const evaluation_record& s : shards) {
        // Equal shard counts are needed here for more than agreement: seen has the size of the
        // first record's count, and the index of each later shard is used in it.
        if (s.set_label != merged.set_label || s.plan.proto.text() != merged.plan.proto.text() ||
            s.plan.proto.attempts != merged.plan.proto.attempts || probes_text(s.plan.proto) != probes_text(merged.plan.proto) ||
            levels_text(s.levels) != levels_text(merged.levels) || s.enrol_level != merged.enrol_level ||
            s.shard_count != merged.shard_count || s.plan.comparisons.size() != merged.plan.comparisons.size() ||
            s.plan.images.size() != merged.plan.images.size())
            throw evaluation_error("eval merge: the reports are not shards of one evaluation");
        // Comparisons refer to images by position, so the lists must agree in order as well as in
        // length.
        for (std::size_t i = 0; i < s.plan.images.size(); ++i)
            if (s.plan.images[i].name != merged.plan.images[i].name)
                throw evaluation_error("eval merge: the reports are not shards of one evaluation (their image lists differ)");
        // The increment returns the old value, so the first visit marks the shard and a second one
        // throws.
        if (seen[static_cast<std::size_t>(s.shard_index - 1)]++)
            throw evaluation_error("eval merge: shard " + std::to_string(s.shard_index) + " given twice");
        for (std::size_t i = 0; i < s.outcomes.size(); ++i) {
            if (!s.present[i]) continue;
            // The first record's rows are in merged from the start, so they must not count as
            // duplicates of themselves; hence the comparison of addresses.
            if (&s != &shards[0] && merged.present[i]) throw evaluation_error("eval merge: comparison " + std::to_string(i) + " twice");
            merged.outcomes[i] = s.outcomes[i];
            merged.present[i] = 1;
            // For the pairs protocol a shard knows only its own comparisons, and without this copy
            // the placeholders of the first shard would remain. For the other protocols it writes
            // the same value again.
            merged.plan.comparisons[i] = s.plan.comparisons[i];
        }
    }
    // This runs before the search for gaps, because a missing shard is a clearer message than the
    // first comparison it would have held.
    for (std::size_t i = 0; i < seen.size(); ++i)
        if (!seen[i]) throw evaluation_error("eval merge: shard " + std::to_string(i + 1) + " of " + std::to_string(seen.size()) + " is missing");
    for (std::size_t i = 0; i < merged.present.size(); ++i)
        if (!merged.present[i]) throw evaluation_error("eval merge: comparison " + std::to_string(i) + " is in no report");
    // The result counts as shard 1 of 1, so it can be written and read again like the report of an
    // undivided run.
    merged.shard_index = merged.shard_count = 1;
    return merged;
}

// Writes the header data and the comparisons for any record. Failures, selection, results and
// trials depend on all outcomes, so they appear only in a complete one.
std::string evaluation_json(const evaluation_record& r) {
    report out = report::object();
    out.set("format", "qvmoc eval report 1");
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
    // Completeness is judged by the comparisons that are present, not by the shard numbers.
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
            const std::vector<selection_choice> choices = choose_enrolments(r.plan, r.outcomes);
            report selection = report::array();
            // choose_enrolments returns its choices in the order of plan.selections, so g
            // addresses the same finger in both, and c the same candidate in both inner lists.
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
        const auto all = trials_by_attempts(r);
        // Index a holds the trials with a + 1 attempts, which is the number written below.
        for (std::size_t a = 0; a < all.size(); ++a) {
            std::vector<int> genuine, impostor;
            split_scores(all[a], &genuine, &impostor);
            report per_level = report::array();
            // Without any genuine or impostor trials the rate is written as 0, since dividing by
            // zero would give a value that JSON cannot hold. The counts beside it show that there
            // was nothing to measure.
            for (const level_rates& l : rates_at_levels(r, genuine, impostor))
                per_level.push(report::object()
                                   .set("name", l.name)
                                   .set("threshold", l.threshold)
                                   .set("false_non_matches", l.false_non_matches)
                                   .set("fnmr", rate(l.genuine ? static_cast<double>(l.false_non_matches) / static_cast<double>(l.genuine) : 0))
                                   .set("false_matches", l.false_matches)
                                   .set("fmr", rate(l.impostor ? static_cast<double>(l.false_matches) / static_cast<double>(l.impostor) : 0)));
            const score_rates s = rates_over_m(genuine, impostor);
            results.push(report::object()
                             .set("attempts", static_cast<int>(a + 1))
                             .set("genuine", genuine.size())
                             .set("impostor", impostor.size())
                             .set("levels", per_level)
                             .set("eer", rate(s.eer))
                             .set("eer_interval", report::array().push(rate(s.eer_low)).push(rate(s.eer_high)))
                             .set("fnmr_at_fmr_1_percent", rate(s.fmr100))
                             .set("fnmr_at_fmr_0_1_percent", rate(s.fmr1000))
                             .set("zero_fmr", rate(s.zero_fmr))
                             .set("zero_fnmr", rate(s.zero_fnmr)));
        }
        out.set("results", results);
    }
    report comparisons = report::array();
    for (std::size_t i = 0; i < r.outcomes.size(); ++i) {
        if (!r.present[i]) continue;
        const planned_comparison& c = r.plan.comparisons[i];
        const comparison_outcome& o = r.outcomes[i];
        report decisions = report::array();
        // The decisions follow the order of the levels array above and carry no names of their
        // own.
        for (const auto& l : r.levels) decisions.push(decided_at(o.m, l.threshold));
        comparisons.push(report::object()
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
                             .set("decisions", decisions)
                             .set("reason", o.reason));
    }
    out.set("comparisons", comparisons);
    // In the other protocols a trial is a single comparison, and this list would only repeat the
    // one above.
    if (complete && (r.plan.proto.kind == protocol_kind::select || r.plan.proto.kind == protocol_kind::multi)) {
        report trials = report::array();
        // Only the full number of attempts is listed here, while the results cover the smaller
        // numbers too. Each trial names its comparisons by the same index that the comparison
        // entries carry.
        for (const evaluated_trial& t : evaluate_trials(r.plan, r.outcomes, r.plan.proto.attempts)) {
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
    return out.to_json();
}

// Takes a copy, because it sorts. An even count gives the mean of the two middle values: 4, 1, 3,
// 2 give 2.5. An empty list gives 0, so a kind of timing without samples prints as zero.
double median_of(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Prints one table of error rates per number of attempts, using the same helpers as
// evaluation_json, so both show the same figures for the same record.
std::string evaluation_summary(const evaluation_record& r, const timing_samples& timing) {
    std::ostringstream out;
    out << r.set_label << ", protocol " << r.plan.proto.text();
    if (r.plan.proto.kind == protocol_kind::select || r.plan.proto.kind == protocol_kind::multi)
        out << ", probes " << probes_text(r.plan.proto);
    out << ": " << r.plan.images.size() << " images, " << r.plan.comparisons.size() << " comparisons\n";
    const failure_counts f = count_failures(r);
    out << "failures to enrol: " << f.enrol_failures;
    for (const auto& [code, n] : f.enrol_codes) out << " [code " << code << ": " << n << "]";
    out << "; to build data: " << f.data_failures;
    for (const auto& [code, n] : f.data_codes) out << " [code " << code << ": " << n << "]";
    out << "; empty data: " << f.empty_data << "; card refusals: " << f.card_failures << "\n";
    const auto all = trials_by_attempts(r);
    for (std::size_t a = 0; a < all.size(); ++a) {
        std::vector<int> genuine, impostor;
        split_scores(all[a], &genuine, &impostor);
        // The heading appears only if the protocol asks for several attempts; a is 0 for one
        // attempt, which also picks the singular.
        if (r.plan.proto.attempts > 1) out << "\nwith " << a + 1 << " attempt" << (a ? "s" : "") << ":\n";
        out << "  level  threshold   FNMR                      FMR\n";
        for (const level_rates& l : rates_at_levels(r, genuine, impostor)) {
            char line[200];
            // The widths match the heading line above, so the two have to be changed together.
            // snprintf cuts a line that is too long instead of writing past the buffer.
            std::snprintf(line, sizeof line, "  %-5s  %9d  %-24s  %s\n", l.name.c_str(), l.threshold,
                          fraction(l.false_non_matches, l.genuine).c_str(), fraction(l.false_matches, l.impostor).c_str());
            out << line;
        }
        const score_rates s = rates_over_m(genuine, impostor);
        out << "  over m: EER " << percent(s.eer) << ", FNMR at FMR 1 % " << percent(s.fmr100) << ", at 0.1 % "
            << percent(s.fmr1000) << ", ZeroFMR " << percent(s.zero_fmr) << ", FMR at FNMR 0 (ZeroFNMR) "
            << percent(s.zero_fnmr) << "\n";
    }
    // Timing is optional, and samples of enrolment or verification are enough to print the line.
    // The medians keep a few slow outliers from dominating the figure.
    if (!timing.enrol_ms.empty() || !timing.verify_ms.empty()) {
        char line[200];
        std::snprintf(line, sizeof line, "median time: enrolment %.1f ms, verification data %.1f ms, comparison %.3f ms\n",
                      median_of(timing.enrol_ms), median_of(timing.verify_ms), median_of(timing.compare_ms));
        out << line;
    }
    return out.str();
}

// Writes one sample per line as its kind and a value with four decimals, such as "enrol 12.3456".
// read_timing_text looks for the same three words.
std::string timing_text(const timing_samples& t) {
    std::ostringstream out;
    char v[32];
    // The list holds pointers to the sample vectors, so building it does not copy them.
    for (const auto& [kind, samples] : {std::pair<const char*, const std::vector<double>*>{"enrol", &t.enrol_ms},
                                        {"verify", &t.verify_ms}, {"compare", &t.compare_ms}})
        for (const double s : *samples) {
            std::snprintf(v, sizeof v, "%.4f", s);
            out << kind << " " << v << "\n";
        }
    return out.str();
}

// Appends to the samples already in t, so several texts can be read one after another and their
// medians taken together.
void read_timing_text(const std::string& text, timing_samples* t) {
    std::istringstream in(text);
    std::string kind;
    double v = 0;
    // Reading ends at the first pair that does not parse, and what was read before it is kept. A
    // pair with an unknown kind is skipped.
    while (in >> kind >> v) {
        if (kind == "enrol") t->enrol_ms.push_back(v);
        else if (kind == "verify") t->verify_ms.push_back(v);
        else if (kind == "compare") t->compare_ms.push_back(v);
    }
}

}  // namespace qvtool
