/*
 * Turns a finished card decision, or the account of a whole validation, into a sentence and into a
 * report tree. The code compares nothing itself: it reads fields that the caller has filled in,
 * and the kind and reason of the decision choose which fields count and how they are worded. The
 * two report builders put the sentence functions' text into their trees, and the validation
 * functions hand over to the decision ones once the steps before the card are dealt with. The
 * field combined changes its meaning with the kind: m for tiles, a count of tiles for raw, r for
 * orientation.
 */
#include "decision_words.h"

#include "decode.h"

namespace qvtool {

using qv::comparison_kind;
using qv::decision_reason;

// The switch has no default, so a compiler can warn when an enumerator is added and not named
// here. A value outside the enumerators ends as "none".
const char* comparison_name(comparison_kind kind) {
    switch (kind) {
    case comparison_kind::tile: return "tile";
    case comparison_kind::raw: return "raw";
    case comparison_kind::orientation: return "orientation";
    case comparison_kind::none: break;
    }
    return "none";
}

// These words go into the report as its "reason" value, so renaming one changes the output for
// whoever reads it. A value that no case covers gives "unknown".
const char* reason_name(decision_reason reason) {
    switch (reason) {
    case decision_reason::matched: return "matched";
    case decision_reason::below_threshold: return "below_threshold";
    case decision_reason::too_few_tiles: return "too_few_tiles";
    case decision_reason::no_weights: return "no_weights";
    case decision_reason::refused: return "refused";
    case decision_reason::no_finger: return "no_finger";
    case decision_reason::reference_not_found: return "reference_not_found";
    case decision_reason::build_failed: return "build_failed";
    case decision_reason::header_refused: return "header_refused";
    }
    return "unknown";
}

namespace {

std::string n(std::uint32_t v) { return std::to_string(v); }

// Only the reason decides between match and non-match here; m and the threshold are printed, not
// compared again. With both kinds of data present, m 41 and threshold 47 give "tiles and windows
// found but m = 41 < 47".
std::string tile_words(const qv::card_decision& d) {
    const std::string m = "m = " + n(d.combined);
    if (d.reason == decision_reason::matched)
        return m + " >= " + n(d.threshold) + ": match, score " + std::to_string(d.score);
    std::string found;
    // The test for both comes first, so the two single tests after it mean that the other kind is
    // absent.
    if (d.tiles_present && d.pairs_present) found = "tiles and windows found";
    else if (d.tiles_present) found = "tiles and windows found, no pair table on both sides";
    else if (d.pairs_present) found = "no tiles and windows to compare, pair tables found";
    else found = "neither tiles and windows nor pair tables to compare";
    return found + " but " + m + " < " + n(d.threshold);
}

}  // namespace

// Reasons that leave no score to explain are answered first, whatever the kind; after that the
// kind picks the wording. A decision of kind none with another reason falls through to "no
// comparison".
std::string decision_words(const qv::card_decision& d) {
    switch (d.reason) {
    case decision_reason::no_weights: return "the template's tile and pair weights are both 0 (" + result_name(d.code) + ")";
    case decision_reason::refused: return "the " + std::string(comparison_name(d.kind)) + " comparison refuses the bytes: " + result_name(d.code);
    default: break;
    }
    if (d.kind == comparison_kind::tile) return tile_words(d);
    if (d.kind == comparison_kind::raw) {
        // The threshold here applies to a single tile's agreement, so the count is not to be held
        // against it but against minimum_tiles. With combined 4, threshold 30 and minimum_tiles 5
        // the text reads "4 of 6 tiles reach the template's agreement threshold 30 (5 needed)".
        const std::string count = n(d.combined) + " of 6 tiles reach the template's agreement threshold " + n(d.threshold) +
                                  " (" + n(d.minimum_tiles) + " needed)";
        if (d.reason == decision_reason::matched) return count + ": match, score " + std::to_string(d.score);
        return count + ": no level tried passes";
    }
    if (d.kind == comparison_kind::orientation) {
        const std::string r = "r = " + n(d.combined);
        if (d.reason == decision_reason::matched)
            return r + " >= " + n(d.threshold) + ": match, score " + std::to_string(d.score);
        return "pair, angle and strength scores give " + r + " < " + n(d.threshold);
    }
    return "no comparison";
}

// Reasons that belong to the steps before the card's comparison are worded here; the rest are left
// to decision_words. For no_finger the decision's own sentence is added in brackets.
std::string validation_words(const qv::validation_explanation& e) {
    switch (e.reason) {
    case decision_reason::header_refused: return "the enrolment header is refused: " + result_name(e.code);
    case decision_reason::build_failed: return "the verification data cannot be built: " + result_name(e.code);
    case decision_reason::reference_not_found:
        return "reference tile found at score " + n(e.search_score) + " < " + n(e.search_minimum) +
               " with no pair table: no verification data";
    case decision_reason::no_finger: return "no finger on the image (" + decision_words(e.decision) + ")";
    default: break;
    }
    return decision_words(e.decision);
}

// The keys up to reason_words are present for each decision; those after them depend on the kind,
// so a reader of the report must look at "comparison" first.
report decision_report(const qv::card_decision& d) {
    report out = report::object();
    out.set("comparison", comparison_name(d.kind));
    out.set("code", d.code).set("code_name", result_name(d.code));
    out.set("score", d.score).set("match", d.score > 0);
    out.set("reason", reason_name(d.reason)).set("reason_words", decision_words(d));
    // A non-zero code ends the report here, so the kind's scores are left out rather than shown as
    // if they had been worked out.
    if (d.code != 0) return out;
    if (d.kind == comparison_kind::tile) {
        out.set("tile_score", d.tile_score).set("pair_score", d.pair_score);
        out.set("tile_weight", d.tile_weight).set("pair_weight", d.pair_weight);
        out.set("m", d.combined).set("threshold", d.threshold);
        out.set("tiles_compared", d.tiles_present).set("pair_tables_compared", d.pairs_present);
        report similarities = report::array();
        // tile_count bounds the read, so it must not exceed the number of entries that similarity
        // holds.
        for (std::uint32_t i = 0; i < d.tile_count; ++i) similarities.push(d.similarity[i]);
        out.set("tile_similarities", similarities);
        // Every level from the one combined score.
        report levels = report::object();
        // The braces accept no narrowing, so this stops compiling if match_threshold becomes a
        // signed or wider type.
        for (const auto& level : security_levels)
            levels.set(level.name, qv::tile_score_at_threshold(d.combined, std::uint32_t{level.parameters.match_threshold}));
        out.set("score_per_level", levels);
    } else if (d.kind == comparison_kind::raw) {
        report similarities = report::array();
        for (std::uint32_t i = 0; i < d.tile_count; ++i) similarities.push(d.similarity[i]);
        out.set("tile_similarities", similarities);
        out.set("agreement_threshold", d.threshold).set("matching_tiles", d.combined).set("minimum_tiles", d.minimum_tiles);
        out.set("strictest_raw_level_passed", d.raw_level);
    } else if (d.kind == comparison_kind::orientation) {
        out.set("pair_score", d.pair_score).set("angle_score", d.angle_score).set("strength_score", d.strength_score);
        // Both arrays keep the order pair, angle, strength; their entries carry no names, so the
        // order is all a reader has.
        out.set("weights", report::array().push(d.pair_weight).push(d.angle_weight).push(d.strength_weight));
        out.set("weighted", report::array().push(d.weighted_pair).push(d.weighted_angle).push(d.weighted_strength));
        out.set("square_sum", d.square_sum).set("r", d.combined).set("threshold", d.threshold);
    }
    return out;
}

// The validation's own code, score and reason stand at the top level, and the card's decision is
// nested under "card" with keys of the same names.
report explanation_report(const qv::validation_explanation& e) {
    report out = report::object();
    out.set("code", e.code).set("code_name", result_name(e.code));
    out.set("score", e.score).set("match", e.score > 0);
    out.set("reason", reason_name(e.reason)).set("reason_words", validation_words(e));
    out.set("finger_present", e.finger_present);
    // Without a search the whole "reference_search" object is missing, which keeps unused fields
    // from looking like a search that scored 0.
    if (e.searched) {
        out.set("reference_search", report::object()
                                        .set("step", e.search_step)
                                        .set("rotation", e.search_rotation)
                                        .set("score_per_mille", e.search_score)
                                        .set("minimum_without_pairs", e.search_minimum));
    }
    out.set("data_length", e.data_length);
    // Built data is enough to include the card's part, even when the kind is none. With neither
    // data nor a comparison the key is left out.
    if (e.decision.kind != comparison_kind::none || e.data_length > 0) out.set("card", decision_report(e.decision));
    return out;
}

}  // namespace qvtool
