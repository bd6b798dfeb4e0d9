// enrol: an image to an enrolment header and a card template.
#include <cmath>
#include <exception>

#include "analysis.h"
#include "byte_files.h"
#include "capture_source.h"
#include "internal_api/internal_api.h"
#include "command.h"
#include "decode.h"
#include "evaluation/evaluation.h"
#include "output_files.h"
#include "pair_journal.h"

namespace qvtool {
namespace {

// Turns a finger image into an enrolment header and a card template, written as a pair under one
// prefix. The runner takes one of three paths: settling an interrupted enrolment, enrolling a
// single image or live capture, or ranking several captures and then enrolling the chosen one
// through the single-image path. The rate and level texts both end up as the 32-bit far_value the
// library takes. The pair is replaced through a journal beside it, and a journal left from before
// is settled before the new pair is saved.
struct enrol_options {
    image_input image;
    std::string far;
    std::string level;
    CLI::Option* far_option = nullptr;  // to tell an empty value from none
    CLI::Option* level_option = nullptr;
    CLI::Option* output_option = nullptr;
    int finger = 0;
    bool quality = false;
    int min_quality = -1;  // refuse images of lower quality; -1: no check
    std::string prefix;
    std::vector<std::string> select;
    std::string recover;  // a prefix whose interrupted enrolment to settle
    capture_options capture;
};

// A probability (with a decimal point, an exponent or a fraction) or an
// integer far_value.
std::int32_t parse_far(const std::string& text, const char* option) {
    if (text.empty()) throw failure{std::string(option) + ": an empty value", EXIT_USAGE};
    // These characters decide how the text is read: "1e-4" is a probability, "214748" a far_value.
    // So "1" means far_value 1, while "1.0" means the probability one.
    if (text.find_first_of(".eE/") == std::string::npos) {
        try {
            std::size_t used = 0;
            const long long v = std::stoll(text, &used);
            // The length test refuses trailing text such as "12abc", and the range test must
            // precede the narrowing cast. A number too large even for long long throws, is caught
            // below and ends in the same message.
            if (used == text.size() && v >= INT32_MIN && v <= INT32_MAX) return static_cast<std::int32_t>(v);
        } catch (const std::exception&) {
        }
        throw failure{std::string(option) + ": '" + text + "' is neither a probability nor a 32-bit far_value", EXIT_USAGE};
    }
    double p = 0;
    try {
        std::size_t used = 0;
        const std::size_t slash = text.find('/');
        if (slash != std::string::npos) {
            // For "1/10000" this gives 1 and 10000, so p becomes 0.0001. A denominator of zero or
            // less is thrown as an exception that the handler below turns into the usage failure.
            const double num = std::stod(text.substr(0, slash)), den = std::stod(text.substr(slash + 1));
            if (den <= 0) throw std::invalid_argument("zero denominator");
            p = num / den;
        } else {
            p = std::stod(text, &used);
            if (used != text.size()) throw std::invalid_argument("trailing text");
        }
    } catch (const std::exception&) {
        throw failure{std::string(option) + ": '" + text + "' is not a probability", EXIT_USAGE};
    }
    // Written as a negated range so that NaN, which fails every comparison, is refused along with
    // values outside 0 to 1.
    if (!(p >= 0 && p <= 1)) throw failure{std::string(option) + ": a probability lies between 0 and 1", EXIT_USAGE};
    // Scales the probability to the 32-bit range, rounding down: 1e-4 gives 214748.36 and so
    // 214748. The probability 1 gives 2147483647, the largest value the type holds, so the cast
    // cannot overflow.
    return static_cast<std::int32_t>(std::floor(p * 2147483647.0));
}

// The placement check's words for the image ("well placed", "no finger"...).
std::string placement_of(const gray_image& image) {
    try {
        // The words serve as a value too: run_enrol compares them with those for a missing finger.
        // A library error is turned into words of its own, so a failed analysis does not stop an
        // enrolment that has already succeeded.
        return placement_words(analyse_image(image).placement);
    } catch (const library_error&) {
        return "placement not known";
    }
}

// One of the six levels, in any spelling --far takes ("1e-4", "0.0001",
// "1/10000", the far_value 214748).  A level is named by its rate rounded
// to one digit (3e-6 is 1/300000), so the rate given may lie within 15 %
// of the level's own.
std::int32_t parse_level(const std::string& text) {
    const std::string levels = "1e-2, 1e-3, 1e-4, 1e-5, 3e-6 (1/300000), 1e-6";
    if (text.empty()) throw failure{"--level: an empty value; the levels are " + levels, EXIT_USAGE};
    std::int32_t value = 0;
    try {
        value = parse_far(text, "--level");
    } catch (const failure&) {
        // Replaces parse_far's message, which would speak of probabilities in general, with one
        // that lists the levels.
        throw failure{"--level must be one of " + levels + " (in any spelling --far takes), not '" + text + "'", EXIT_USAGE};
    }
    for (const auto& level : security_levels) {
        // Compares by ratio because the levels lie at least a factor of three apart, so the window
        // cannot take in two of them. For example, 3e-6 becomes 6442 and 1/300000 becomes 7158, a
        // ratio of 0.90. The level's own bound is returned, not the value typed, so different
        // spellings of a level enrol alike.
        const double ratio = static_cast<double>(value) / level.lower_bound;
        if (ratio > 0.85 && ratio < 1.18) return level.lower_bound;
    }
    throw failure{"--level must be one of " + levels + " (in any spelling --far takes), not '" + text + "'", EXIT_USAGE};
}

// Settles what an interrupted enrolment of the prefix left (its journal):
// the pair ends all old or all new.  Returns the outcome in words.
std::string recover_pair(const std::string& prefix) {
    try {
        switch (settle_journal(prefix + ".journal")) {
        case settled_outcome::completed: return "the interrupted enrolment was completed: both files are the new ones";
        case settled_outcome::undone: return "the interrupted enrolment was undone: both files are the old ones";
        // An empty text means there was nothing to settle; both callers test for it.
        default: return "";
        }
    } catch (const file_error& e) {
        throw failure{e.what(), EXIT_OUTPUT};
    }
}

int run_recover(const std::string& prefix) {
    // The prefix is checked before a journal name is built from it.
    if (const std::string why = prefix_refusal(prefix); !why.empty()) throw failure{"enrol --recover: " + why, EXIT_USAGE};
    const std::string outcome = recover_pair(prefix);
    const std::string text = outcome.empty() ? "no interrupted enrolment" : outcome;
    if (global.json) emit(report::object().set("prefix", prefix).set("recovered", !outcome.empty()).set("outcome", text));
    else say(prefix + ": " + text);
    // Finding nothing to recover is a success too, so the command can be run again without harm to
    // a script that checks the status.
    return EXIT_MATCH;
}

int run_enrol(const enrol_options& o) {
    // The steps from here to save_all are ordered so that a bad option, a refused image or a
    // quality below the limit ends the command before the new pair is saved.
    if (const std::string why = prefix_refusal(o.prefix); !why.empty()) throw failure{"enrol: -o " + why, EXIT_USAGE};
    // The default rate, 1e-4: 0.0001 x 2147483647 rounded down.
    std::int32_t far_value = 214748;
    // Asks whether the option was given, not whether its text is empty, so that an empty value
    // reaches the parser and is refused instead of quietly giving the default. At most one of the
    // two options can be present, since the parser makes them exclude each other.
    if (o.far_option->count() != 0) far_value = parse_far(o.far, "--far");
    if (o.level_option->count() != 0) far_value = parse_level(o.level);
    // A minimum quality needs the score as well, even when --quality was not given. This also
    // raises the image size asked of a capture, and adds the quality to the report.
    const bool with_quality = o.quality || o.min_quality >= 0;
    std::string name = o.image.path;
    const gray_image image =
        o.capture.capture ? capture_for(o.capture, with_quality ? ENROL_QUALITY_MINIMUM : ENROL_MINIMUM, 1, &name).front()
                          : load_image(o.image);
    const fingerprint_image record = record_of(image, o.finger);
    qv::owned_buffer header, moc_template;
    std::int32_t quality = 0;
    // A null pointer for the quality leaves the score out, which lets images through that are
    // large enough to enrol but too small to score.
    const std::int32_t r = qv_image_to_moc_template(&record, far_value, FORMAT_MOC_TILES, &header.data, &header.length,
                                                    &moc_template.data, &moc_template.length,
                                                    with_quality ? &quality : nullptr);
    if (r == QV_ERR_UNSUPPORTED)
        throw failure{"far_value " + std::to_string(far_value) + " is below 2147 (1 in 1 000 000), the lowest rate the library " +
                          "enrols at: it returns " + result_name(r),
                      EXIT_LIBRARY, r};
    // Picks the size to blame. An image of 150 x 160 pixels with --quality is not below the 129 x
    // 144 for enrolment, so the 192 x 192 needed for the score is the limit to name. If the image
    // is below the enrolment size, the next line names that one.
    if (r == QV_ERR_BAD_ARGUMENT && with_quality && too_small(name, image, ENROL_MINIMUM).empty())
        image_refused(name, image, ENROL_QUALITY_MINIMUM, "enrolment failed", r);
    if (r != QV_OK) image_refused(name, image, ENROL_MINIMUM, "enrolment failed", r);
    // Tested before anything is saved, so the message can say that nothing was written. A score
    // equal to the minimum passes.
    if (o.min_quality >= 0 && quality < o.min_quality)
        throw failure{name + ": quality " + std::to_string(quality) + " is below --min-quality " +
                          std::to_string(o.min_quality) + " (" + placement_of(image) + "); nothing written",
                      EXIT_LIBRARY};
    // The library enrols an image on which the placement check finds no
    // finger; say so, since such a template matches nothing.
    const bool no_finger = placement_of(image) == placement_words(qv::PLACEMENT_NO_FINGER);
    if (no_finger)
        warn(name + ": the placement check finds no finger on the image; enrolled anyway, as the library does "
                            "(--min-quality refuses such images)");
    const std::vector<std::uint8_t> header_bytes = bytes_of(header), template_bytes = bytes_of(moc_template);
    const std::string header_path = o.prefix + ".hdr", template_path = o.prefix + ".tpl";
    const std::string journal = o.prefix + ".journal";
    // A journal still here belongs to an earlier enrolment of this prefix that did not finish. It
    // has to be settled first, because the save below uses the same journal path.
    if (journal_exists(journal)) {
        const std::string outcome = recover_pair(o.prefix);
        if (!outcome.empty()) warn(o.prefix + ": " + outcome);
    }
    // Both files go in one call so that they are replaced together; a header beside a template
    // from another enrolment would not be a pair.
    save_all({{header_path, header_bytes, true}, {template_path, template_bytes, true}}, journal);

    // The level as the template records it: stored rate and threshold.
    std::int32_t stored = 0;
    int threshold = -1;
    // The stored rate is four bytes, most significant first, at offsets 5 to 8, hence the size
    // test of 9. Bytes 00 03 46 DC give 214748. The first byte is widened to unsigned before the
    // shift by 24, which could otherwise run into the sign bit of an int.
    if (template_bytes.size() >= 9) stored = static_cast<std::int32_t>(static_cast<std::uint32_t>(template_bytes[5]) << 24 |
                                                                      template_bytes[6] << 16 | template_bytes[7] << 8 | template_bytes[8]);
    if (!template_bytes.empty()) threshold = template_bytes.back();
    // Looks up the level from what the template holds, not from what was asked for, so the report
    // shows the outcome. The result can be null, which is reported as "unknown".
    const security_level_info* level = level_of_template(stored, threshold);
    report out = report::object();
    out.set("image", name);
    out.set("far_value", far_value);
    out.set("level", level != nullptr ? level->name : "unknown");
    out.set("stored_far_value", stored);
    out.set("match_threshold", threshold);
    out.set("header", report::object().set("file", header_path).set("length", header_bytes.size()));
    out.set("template", report::object().set("file", template_path).set("length", template_bytes.size()));
    if (with_quality) out.set("quality", quality);
    if (no_finger) out.set("warning", "no finger found on the image");
    if (global.json) {
        emit(out);
    } else {
        say("enrolled " + name + ": header " + std::to_string(header_bytes.size()) + " bytes -> " + header_path +
            ", template " + std::to_string(template_bytes.size()) + " bytes -> " + template_path + ", level " +
            (level != nullptr ? level->name : "unknown") + " (threshold " + std::to_string(threshold) + ")" +
            (with_quality ? ", quality " + std::to_string(quality) : ""));
    }
    return EXIT_MATCH;
}

// Enrols every capture, compares every capture with every other's
// enrolment and keeps the enrolment with the highest summed m (ties: the
// higher quality, then the first); then enrols that capture as usual.
int run_enrol_select(enrol_options o) {
    // The candidates are ranked at this fixed rate. The user's --far or --level takes effect in
    // the final run_enrol.
    const std::int32_t far_value = 214748;
    const std::size_t n = o.select.size();
    std::vector<gray_image> images;
    for (const std::string& path : o.select) {
        // Starts from the shared image options, so --raw and --resample apply to each capture;
        // only the path differs.
        image_input input = o.image;
        input.path = path;
        images.push_back(load_image(input));
    }
    std::vector<enrolled_capture> enrolled;
    for (const gray_image& image : images) enrolled.push_back(enrol_capture(image, far_value, nullptr));
    std::vector<long> summed(n, 0);
    std::vector<int> quality(n, 0);
    std::vector<bool> ok(n, false);
    // m[j][i] is capture i compared with the enrolment of capture j. The -1 stays where nothing
    // was compared: a capture against itself, or against an enrolment that failed.
    std::vector<std::vector<int>> m(n, std::vector<int>(n, -1));
    for (std::size_t j = 0; j < n; ++j) {
        quality[j] = enrolled[j].quality;
        ok[j] = enrolled[j].code == QV_OK;
        for (std::size_t i = 0; i < n; ++i) {
            if (i == j || !ok[j]) continue;
            m[j][i] = compare_capture(images[i], enrolled[j]).m;
            // Zero and negative results are left out, so they do not lower the sum: 12, -1 and 7
            // add up to 19.
            if (m[j][i] > 0) summed[j] += m[j][i];
        }
    }
    // With no usable enrolment there is nothing to choose from. Reading the first entry is sound
    // because this path is taken only with at least one --select image.
    if (std::none_of(ok.begin(), ok.end(), [](bool b) { return b; }))
        library_failed("enrolment failed for every capture", enrolled[0].code);
    const std::size_t chosen = choose_candidate(summed, quality, ok);
    // Why: the runner-up's figures beside the chosen one's.
    std::string why = "highest summed m";
    for (std::size_t j = 0; j < n; ++j)
        if (j != chosen && ok[j] && summed[j] == summed[chosen])
            why = quality[j] == quality[chosen] ? "summed m tied, quality tied, the first" : "summed m tied, higher quality";
    report captures = report::array();
    for (std::size_t j = 0; j < n; ++j) {
        report row = report::object();
        row.set("image", o.select[j]).set("code", enrolled[j].code).set("quality", quality[j]).set("summed_m", summed[j]);
        report others = report::array();
        // The list leaves out the capture itself, so it has one entry fewer than there are
        // captures and keeps their order.
        for (std::size_t i = 0; i < n; ++i)
            if (i != j) others.push(m[j][i]);
        row.set("m_of_other_captures", others);
        captures.push(row);
        if (!global.json)
            say(o.select[j] + ": " + (ok[j] ? "quality " + std::to_string(quality[j]) + ", summed m " + std::to_string(summed[j])
                                           : "enrolment failed: " + result_name(enrolled[j].code)));
    }
    if (global.json) {
        emit(report::object().set("captures", captures).set("chosen", o.select[chosen]).set("why", why));
        // One JSON document: the enrolment itself reports nothing more.
        const global_options given = global;
        // With json off, run_enrol takes its text path, and quiet then silences both that text and
        // its warnings, which keeps standard output to the one document emitted above.
        global.json = false;
        global.quiet = true;
        o.image.path = o.select[chosen];
        const int status = run_enrol(o);
        global = given;
        return status;
    }
    say("keeping the enrolment of " + o.select[chosen] + " (" + why + ")");
    // The options were passed by value, so setting the path here does not touch the parsed ones.
    // The chosen image is loaded and enrolled afresh, with the user's rate, finger and quality
    // options.
    o.image.path = o.select[chosen];
    return run_enrol(o);
}

}  // namespace

void add_enrol_command(command_set& commands) {
    // Held by a shared pointer because the parser writes into the fields, and the runner reads
    // them, after this function has returned.
    auto o = std::make_shared<enrol_options>();
    CLI::App* command = commands.add(
        "enrol", "enrol an image: writes PREFIX.hdr (enrolment header) and PREFIX.tpl (card template)",
        [o] {
            // Recovery is handled before the other checks, since it takes neither an image nor -o
            // and would fail both.
            if (!o->recover.empty()) {
                if (!o->image.path.empty() || !o->select.empty() || o->capture.capture || !o->prefix.empty())
                    throw failure{"enrol --recover PREFIX takes no image and no -o", EXIT_USAGE};
                return run_recover(o->recover);
            }
            // Checked here and not by the parser, because --recover must be accepted without it.
            if (o->output_option->count() == 0) throw failure{"enrol: -o PREFIX is required", EXIT_USAGE};
            // Each test counts as 0 or 1, so the sum is the number of image sources given; exactly
            // one is allowed.
            const int sources = !o->select.empty() + !o->image.path.empty() + o->capture.capture;
            if (sources > 1) throw failure{"enrol: give one of IMAGE, --select IMAGE... or --capture", EXIT_USAGE};
            if (sources == 0) throw failure{"enrol: IMAGE is required (or --select IMAGE..., or --capture)", EXIT_USAGE};
            return o->select.empty() ? run_enrol(*o) : run_enrol_select(*o);
        });
    add_image_options(command, &o->image);
    // The parser must let IMAGE be absent for --select, --capture and --recover; the runner above
    // does the checking. The option has to be added before it can be looked up by name.
    command->get_option("IMAGE")->required(false);
    command->add_option("--select", o->select,
                        "captures of one finger: enrol each, compare every capture with every other's enrolment and "
                        "keep the enrolment with the highest summed m (ties: higher quality, then first)");
    // The returned pointer is kept so that run_enrol can ask whether the option was given at all.
    o->far_option = command->add_option("--far", o->far,
                                           "accepted false-match rate: a probability (1e-4, 0.0001, 1/10000) or, written "
                                           "as a plain integer, the far_value itself (probability x 2147483647, e.g. 214748)");
    o->level_option = command->add_option("--level", o->level,
                                          "security level by its rate: 1e-2, 1e-3, 1e-4 (default), 1e-5, 3e-6, 1e-6, "
                                          "in any spelling --far takes (1e-4, 0.0001, 1/10000)");
    o->level_option->excludes(o->far_option);
    command->add_option("--finger", o->finger, "finger position 1..5 right thumb..little, 6..10 left (adds the subtype trailer)")
        ->check(CLI::Range(1, 10));
    command->add_flag("--quality", o->quality, "also compute the image quality (0..100)");
    command->add_option("--min-quality", o->min_quality,
                        "refuse (status 4, nothing written) an image of quality below Q (0..100; 0 unless well placed)")
        ->check(CLI::Range(0, 100));
    o->output_option = command->add_option("-o,--output", o->prefix, "output prefix: writes PREFIX.hdr and PREFIX.tpl (required)");
    command->add_option("--recover", o->recover,
                        "settle what an interrupted enrolment of PREFIX left: completes it or undoes it, so that "
                        "PREFIX.hdr and PREFIX.tpl are both old or both new");
    add_capture_options(command, &o->capture, true);
}

}  // namespace qvtool
