// `qvmoc eval` and the card's decision in the tool: pair counts per
// protocol, m and every level's decision against the exported validation,
// shards merged and -j 1 against -j 8 byte for byte, the JSON schema, well
// formed SVG, compare against validate, enrolment selection, and exact
// error rates and trials on made-up scores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <variant>

#include <sys/stat.h>

#include "decode.h"
#include "evaluation/evaluation.h"
#include "evaluation/evaluation_figures.h"
#include "evaluation/evaluation_report.h"
#include "evaluation/rate_intervals.h"
#include "image_io.h"
#include "qvmoc.h"
#include "synthetic_finger.h"
#include "tool_test_support.h"
#include "internal_api/internal_api.h"

using namespace qvtool;
using tool_test::run_tool;
using tool_test::scratch_dir;

namespace {

// Bytes go into the string one for one, so two texts compared with EXPECT_EQ are compared byte for
// byte, line ends included.
std::string text_of(const std::string& path) {
    const std::vector<std::uint8_t> b = tool_test::read_bytes(path);
    return std::string(b.begin(), b.end());
}

// ---- a small JSON reader, to check the report's schema --------------------

struct json;
using json_object = std::vector<std::pair<std::string, json>>;
// One value of any kind. Numbers and booleans share value (true is 1, false is 0), so a test that
// expects 0 has to look at type as well to tell false from null or from a default value. Members
// stay in a vector, not a map, because the schema test checks the order in which the report writes
// its keys.
struct json {
    enum kind { null, boolean, number, text, array, object } type = null;
    double value = 0;
    std::string string;
    std::vector<json> items;
    json_object members;
    // Gives the first member with that key, or nullptr when there is none or the value is no
    // object. The tests chain the calls without a check, so a key they have not asserted before
    // must be in the report or the test program crashes.
    const json* at(const std::string& key) const {
        for (const auto& m : members)
            if (m.first == key) return &m.second;
        return nullptr;
    }
};

// A recursive descent reader: value() calls itself for the elements of arrays and objects, and i_
// is the one shared position that each helper moves forward past what it has accepted. It keeps a
// reference to the text, so the text must outlive the reader. Reading t_[i_] at i_ == size() gives
// a zero character, which matches no expected sign, so a text that ends early fails without a
// separate test.
class json_reader {
public:
    explicit json_reader(const std::string& t) : t_(t) {}
    // Anything but white space after the first value is an error, so two objects on one line of a
    // JSON Lines file, or a report written twice, do not pass.
    bool parse(json* out) {
        const bool ok = value(out);
        space();
        return ok && i_ == t_.size();
    }

private:
    void space() {
        while (i_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[i_]))) ++i_;
    }
    // The callers have already checked that i_ is inside the text, which compare() needs: it
    // throws for a start beyond the end. On a mismatch the position stays put, so the next word
    // can be tried at the same place.
    bool literal(const char* word) {
        const std::string w(word);
        if (t_.compare(i_, w.size(), w) != 0) return false;
        i_ += w.size();
        return true;
    }
    bool string(std::string* out) {
        if (t_[i_] != '"') return false;
        for (++i_; i_ < t_.size() && t_[i_] != '"'; ++i_) {
            if (t_[i_] == '\\') {
                if (++i_ >= t_.size()) return false;
                if (t_[i_] == 'u') i_ += 4;
                else *out += t_[i_] == 'n' ? '\n' : t_[i_];
            } else {
                *out += t_[i_];
            }
        }
        // The loop stops at the closing quote or at the end of the text. Only the first is a
        // success, and the increment then steps over the quote.
        return i_++ < t_.size();
    }
    bool value(json* out) {
        space();
        if (i_ >= t_.size()) return false;
        const char c = t_[i_];
        if (c == '{') {
            out->type = json::object;
            ++i_;
            space();
            // The empty object is handled here because the loop below demands a key first. That
            // also makes a comma before the closing brace an error: after the comma the loop wants
            // another string.
            if (t_[i_] == '}') return ++i_, true;
            for (;;) {
                space();
                std::string key;
                if (!string(&key)) return false;
                space();
                if (t_[i_++] != ':') return false;
                json v;
                if (!value(&v)) return false;
                // A repeated key is added a second time and not merged, so it shows up in the
                // member count that the schema test compares.
                out->members.emplace_back(key, v);
                space();
                if (t_[i_] == ',') { ++i_; continue; }
                return t_[i_++] == '}';
            }
        }
        if (c == '[') {
            out->type = json::array;
            ++i_;
            space();
            if (t_[i_] == ']') return ++i_, true;
            for (;;) {
                json v;
                if (!value(&v)) return false;
                out->items.push_back(v);
                space();
                if (t_[i_] == ',') { ++i_; continue; }
                return t_[i_++] == ']';
            }
        }
        if (c == '"') return out->type = json::text, string(&out->string);
        if (literal("true")) return out->type = json::boolean, out->value = 1, true;
        if (literal("false")) return out->type = json::boolean, true;
        // The type is already null in a fresh value, so there is nothing to set.
        if (literal("null")) return true;
        std::size_t used = 0;
        try {
            // Only 32 characters are copied for each number. Copying the rest of the text every
            // time would make the reading of a long report quadratic in its length. stod reports
            // in used how many characters belonged to the number, and throws when there is none,
            // which is how any other stray character ends as a failure.
            out->value = std::stod(t_.substr(i_, 32), &used);
        } catch (const std::exception&) {
            return false;
        }
        i_ += used;
        out->type = json::number;
        return true;
    }
    const std::string& t_;
    std::size_t i_ = 0;
};

// A text that does not parse is reported as a failed expectation but does not stop the test; the
// caller then gets whatever had been read up to the error.
json parse_json(const std::string& text) {
    json j;
    EXPECT_TRUE(json_reader(text).parse(&j)) << "not JSON";
    return j;
}

// The objects of a JSON Lines file, one a line.
std::vector<json> json_lines(const std::string& text) {
    // getline takes the line ends away and gives no extra line after the last one, so the number
    // of values equals the number of records. An empty line in between would be parsed too and
    // fail as not JSON.
    std::vector<json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        EXPECT_EQ(line.find('\n'), std::string::npos);
        out.push_back(parse_json(line));
    }
    return out;
}

// Well-formed XML as far as the SVG writer goes: one root, every tag
// closed in order, attributes quoted, only the five named entities.
bool well_formed_xml(const std::string& t, std::string* why) {
    // The names of the elements that are still open, innermost last. A closing tag must match the
    // last one: after <svg><g> the list is svg, g, and </svg> is refused until </g> has been seen.
    std::vector<std::string> open;
    bool root_seen = false;
    for (std::size_t i = 0; i < t.size();) {
        if (t[i] == '&') {
            const std::size_t end = t.find(';', i);
            // Without a semicolon the entity becomes the empty string, which is none of the five,
            // so a bare ampersand is refused before end + 1 is used.
            const std::string entity = end == std::string::npos ? "" : t.substr(i, end - i + 1);
            if (entity != "&amp;" && entity != "&lt;" && entity != "&gt;" && entity != "&quot;" && entity != "&apos;")
                return *why = "bad entity at " + std::to_string(i), false;
            i = end + 1;
            continue;
        }
        if (t[i] != '<') {
            if (open.empty() && !std::isspace(static_cast<unsigned char>(t[i]))) return *why = "text outside the root", false;
            ++i;
            continue;
        }
        const std::size_t end = t.find('>', i);
        if (end == std::string::npos) return *why = "unclosed tag", false;
        const std::string tag = t.substr(i + 1, end - i - 1);
        i = end + 1;
        // The XML declaration stands before the root and has no closing tag, so it must neither be
        // pushed nor count as the root.
        if (tag[0] == '?') continue;
        if (tag[0] == '/') {
            if (open.empty() || open.back() != tag.substr(1)) return *why = "mismatched </" + tag.substr(1) + ">", false;
            open.pop_back();
            continue;
        }
        // A tag that ends in a slash closes itself: it may be the root or a child but is not put
        // on the list of open ones.
        const bool empty = tag.back() == '/';
        const std::string name = tag.substr(0, tag.find_first_of(" /"));
        if (open.empty() && root_seen) return *why = "second root", false;
        root_seen = true;
        // Quotes come in pairs, so an odd number in a tag means that one is missing. In <a b="1>
        // there is one quote, and one is odd.
        if (std::count(tag.begin(), tag.end(), '"') % 2 != 0) return *why = "unquoted attribute in <" + name + ">", false;
        if (!empty) open.push_back(name);
    }
    if (!open.empty()) return *why = "unclosed <" + open.back() + ">", false;
    return root_seen || (*why = "no root", false);
}

// Three generated fingers, four impressions each, shifted and turned as
// new placements would be.
class Evaluation : public ::testing::Test {
protected:
    // Runs once for the whole suite, since making the images is the costly part. All tests of the
    // fixture work in this one folder, so each must write its reports under prefixes that no other
    // test relies on.
    static void SetUpTestSuite() {
        dir = std::make_unique<scratch_dir>();
        const int seeds[] = {1, 4, 7};
        // Shift in x, shift in y and rotation for each of the four impressions. The first is the
        // finger unmoved; the seed is the same for all four, so they show the same finger and
        // count as genuine pairs.
        const double moves[][3] = {{0, 0, 0}, {6, -5, 3}, {-7, 4, -4}, {3, 8, 6}};
        std::filesystem::create_directory(*dir / "set");
        for (const int s : seeds)
            for (int i = 0; i < 4; ++i) {
                synthetic_finger f;
                f.seed = static_cast<std::uint32_t>(s);
                f.shift_x = moves[i][0];
                f.shift_y = moves[i][1];
                f.rotation = moves[i][2];
                tool_test::write_bytes(*dir / ("set/s" + std::to_string(s) + "_" + std::to_string(i + 1) + ".pgm"),
                                       encode_pgm(make_synthetic_finger(f)));
            }
        // Two fingers of the set with a fifth impression each that fails to
        // acquire: a blank capture (no finger) and a file that is no image.
        std::filesystem::create_directory(*dir / "hard");
        for (const char* finger : {"s1", "s4"})
            for (int i = 1; i <= 4; ++i) {
                const std::string name = std::string(finger) + "_" + std::to_string(i) + ".pgm";
                std::filesystem::copy_file(*dir / ("set/" + name), *dir / ("hard/" + name));
            }
        // Every pixel has the same value, so the file reads as a proper image but shows no ridges.
        // It tests the failure that comes after reading, where the other bad file tests the
        // failure of reading itself.
        gray_image blank;
        blank.width = 300;
        blank.height = 360;
        blank.pixels.assign(300 * 360, 200);
        tool_test::write_bytes(*dir / "hard/s1_5.pgm", encode_pgm(blank));
        // The header promises 300 x 360 = 108000 pixels and only 9 bytes follow.
        const std::string garbage = "P5\n300 360\n255\ncut short";
        tool_test::write_bytes(*dir / "hard/s4_5.pgm", std::vector<std::uint8_t>(garbage.begin(), garbage.end()));
    }
    static void TearDownTestSuite() { dir.reset(); }
    static std::unique_ptr<scratch_dir> dir;
};
std::unique_ptr<scratch_dir> Evaluation::dir;

// The order matters to the callers: the images of a finger stand together, s1 at 0 to 3, s4 at 4
// to 7 and s7 at 8 to 11, and the test with the blank probe cuts and inserts by these positions.
std::vector<set_image> generated_images() { return images_from_names({"s1_1.pgm", "s1_2.pgm", "s1_3.pgm", "s1_4.pgm", "s4_1.pgm", "s4_2.pgm", "s4_3.pgm", "s4_4.pgm", "s7_1.pgm", "s7_2.pgm", "s7_3.pgm", "s7_4.pgm"}); }

}  // namespace

TEST_F(Evaluation, PairCountsPerProtocol) {
    // Beside the plain names this has a comment line and a name with the set's folder in front;
    // the expected 3 comparisons show that the first is skipped and the second is found as the
    // same image.
    const std::string pairs = "# enrol probe\ns1_1.pgm s1_2.pgm\nset/s1_1.pgm s4_1.pgm\ns7_3.pgm s7_4.pgm\n";
    tool_test::write_bytes(*dir / "pairs.txt", std::vector<std::uint8_t>(pairs.begin(), pairs.end()));
    // The comparisons that are run, and the genuine and impostor trials that are scored from them.
    // They differ where several templates serve one trial. With select:2 two images of each finger
    // are left as probes, 6 in all; the 3 chosen enrolments meet them in 3 x 2 = 6 genuine and 3 x
    // 4 = 12 impostor trials, while 2 x 3 candidates x 6 probes = 36 comparisons are made, and 6
    // more for the choice.
    struct case_ {
        const char* arguments;
        std::size_t comparisons, genuine, impostor;
    };
    // fvc: 3 x C(4,2) genuine, C(3,2) impostor; full: each of 12 images
    // against the 8 of the other fingers; select:2: 3 x 2 selection
    // comparisons, then 2 candidates x 12 probes... of the 6 probes each.
    const case_ cases[] = {
        {"--protocol fvc", 21, 18, 3},
        {"--protocol full", 18 + 96, 18, 96},
        {"--protocol select:2", 6 + 36, 6, 12},
        {"--protocol multi:2 --attempts 2", 36, 6, 12},
        {"--protocol select:1 --probes 3..4", 18, 6, 12},
        {"--protocol pairs:pairs.txt", 3, 2, 1},
    };
    for (const auto& k : cases) {
        // Each case writes to the same prefix, so the reports must be read before the next run
        // replaces them.
        const auto r = run_tool(*dir, std::string("eval set ") + k.arguments + " -j 4 -o counts");
        ASSERT_EQ(r.status, 0) << k.arguments << "\n" << r.err;
        EXPECT_NE(r.err.find("qvmoc eval: "), std::string::npos) << "plain progress lines when not on a terminal";
        const json j = parse_json(text_of(*dir / "counts.json"));
        EXPECT_EQ(j.at("comparisons")->value, static_cast<double>(k.comparisons)) << k.arguments;
        EXPECT_EQ(json_lines(text_of(*dir / "counts.records.jsonl")).size(), k.comparisons) << k.arguments;
        // With two attempts there is one result for each attempt count. Both must have the same
        // number of trials, because the sequences wrap round the probes and so one starts at each
        // probe.
        for (const json& result : j.at("results")->items) {
            EXPECT_EQ(result.at("genuine")->value, static_cast<double>(k.genuine)) << k.arguments;
            EXPECT_EQ(result.at("impostor")->value, static_cast<double>(k.impostor)) << k.arguments;
        }
    }
    EXPECT_EQ(run_tool(*dir, "eval set --protocol fvc --attempts 2 -o x").status, 2) << "attempts need fixed probes";
    // Each finger has four impressions, and all four would be candidates.
    EXPECT_EQ(run_tool(*dir, "eval set --protocol select:4 -o x").status, 2) << "no probes left";
}

namespace {

// Every comparison's m gives, at each of the six levels, exactly the score
// that the exported validation gives with a template enrolled at that level.
void expect_levels_agree_with_validation(const std::string& folder, const evaluation_plan& plan) {
    // The run gives one outcome for each planned comparison, in the plan's order, so outcomes[c]
    // belongs to plan.comparisons[c] whatever the number of threads.
    run_options options;
    options.folder = folder;
    options.jobs = 4;
    options.progress = false;
    const std::vector<comparison_outcome> outcomes = run_evaluation(plan, options, nullptr);
    std::map<std::size_t, gray_image> images;
    // Reads each image once and keeps it. The references stay good while further images are added,
    // since a std::map does not move its elements; the record below also points straight into the
    // kept pixels.
    const auto image = [&](std::size_t i) -> const gray_image& {
        if (!images.count(i)) {
            const auto b = tool_test::read_bytes(folder + "/" + plan.images[i].name);
            images[i] = read_image(b.data(), b.size());
        }
        return images[i];
    };
    for (const auto& level : security_levels) {
        // Emptied for each level, because the level's bound goes into the enrolment. Within a
        // level a finger's image is enrolled once and its template is used for all its
        // comparisons.
        std::map<std::size_t, enrolled_capture> enrolled;
        for (std::size_t c = 0; c < plan.comparisons.size(); ++c) {
            const planned_comparison& pc = plan.comparisons[c];
            if (!enrolled.count(pc.enrol)) enrolled[pc.enrol] = enrol_capture(image(pc.enrol), level.lower_bound, nullptr);
            const enrolled_capture& e = enrolled[pc.enrol];
            const gray_image& probe = image(pc.probe);
            const fingerprint_image record{static_cast<std::int32_t>(probe.width), static_cast<std::int32_t>(probe.height), 500, 500, 0, 0, 0,
                                           probe.pixels.data()};
            // A value that is no valid score, so that a call which returned QV_OK without writing
            // the score could not pass for a 0.
            std::int32_t score = -1;
            ASSERT_EQ(qv_image_validate_moc_template(&record, e.header.data(), static_cast<std::int32_t>(e.header.size()),
                                                     e.moc_template.data(), static_cast<std::int32_t>(e.moc_template.size()), &score),
                      QV_OK);
            // Validation compares whatever the probe shows: the comparison alone.
            const comparison_outcome& o = outcomes[c];
            // The two values part only when the probe was not acquired: m is then -1, as nothing
            // would have been sent to the card, while comparison_only_m still holds what the
            // comparison itself gives. The validation's score must follow from the second.
            EXPECT_EQ(o.m, o.probe_capture == capture_state::acquired ? o.comparison_only_m : -1);
            const int m = o.comparison_only_m;
            // A negative m means that the comparison gave no result, and it must not reach the
            // conversion to unsigned, where -1 would become a huge score. Its score is 0.
            const std::int32_t derived = m < 0 ? 0 : qv::tile_score_at_threshold(static_cast<std::uint32_t>(m), std::uint32_t{level.parameters.match_threshold});
            EXPECT_EQ(score, derived) << plan.images[pc.enrol].name << " / " << plan.images[pc.probe].name << " at " << level.name
                                      << ", m = " << m;
            // The yes or no in the reports and the score must agree: a match exactly when the
            // score is above 0.
            EXPECT_EQ(decided_at(m, level.parameters.match_threshold), score > 0 ? 1 : 0);
        }
    }
}

}  // namespace

TEST_F(Evaluation, EveryLevelFollowsFromMAsTheValidationScoresIt) {
    expect_levels_agree_with_validation(*dir / "set", plan_evaluation(parse_protocol("fvc"), generated_images()));
    // With a blank probe: eval sends nothing, validation compares anyway.
    std::vector<set_image> with_blank = generated_images();
    // Keeps s1 and s4 and drops s7, whose files are not in the hard folder. The blank s1_5 then
    // goes in at position 4, right after s1_4, so that the finger's images stay together. That
    // makes 10 + 6 genuine pairs and 1 impostor pair.
    with_blank.resize(8);
    with_blank.insert(with_blank.begin() + 4, images_from_names({"s1_5.pgm"})[0]);
    expect_levels_agree_with_validation(*dir / "hard", plan_evaluation(parse_protocol("fvc"), with_blank));
}

// One extraction per probe, shared by every header: the data bytes are the
// per-pair export's, and without the finger check they give the
// validation's score, also on a blank probe.
TEST_F(Evaluation, SharedExtractionGivesTheExportsBytesForEveryHeader) {
    // The templates are made once, before the probes, so that each probe meets headers of its own
    // finger and of another one.
    std::vector<enrolled_capture> enrolled;
    for (const char* name : {"s1_1.pgm", "s1_2.pgm", "s4_1.pgm", "s4_3.pgm"}) {
        const auto b = tool_test::read_bytes(*dir / ("hard/" + std::string(name)));
        enrolled.push_back(enrol_capture(read_image(b.data(), b.size()), 214748, nullptr));
        ASSERT_EQ(enrolled.back().code, QV_OK) << name;
    }
    for (const char* name : {"s1_3.pgm", "s4_2.pgm", "s1_5.pgm"}) {
        const auto b = tool_test::read_bytes(*dir / ("hard/" + std::string(name)));
        const gray_image probe = read_image(b.data(), b.size());
        const fingerprint_image record{static_cast<std::int32_t>(probe.width), static_cast<std::int32_t>(probe.height), 500, 500, 0, 0, 0,
                                       probe.pixels.data()};
        // One context holds the extraction of this probe. It is prepared once, then used for each
        // header in the loop, and may only be destroyed after the last of them.
        qv::feature_context* context = nullptr;
        ASSERT_EQ(qv::intake_image(&record, &context), QV_OK);
        std::int32_t present = -1;
        ASSERT_EQ(qv::prepare_shared_verification(context, &present), QV_OK);
        // The blank capture must be recognised as having no finger without this being an error:
        // the call above still returns QV_OK.
        EXPECT_EQ(present, std::string(name) == "s1_5.pgm" ? 0 : 1) << name;
        for (const enrolled_capture& e : enrolled) {
            const auto header_length = static_cast<std::int32_t>(e.header.size());
            // The buffer from the exported function goes back through qv_free_template, the two
            // from the internal calls through qv_release.
            std::uint8_t *exported = nullptr, *shared = nullptr, *unchecked = nullptr;
            std::int32_t exported_length = -1, shared_length = -1, unchecked_length = -1;
            ASSERT_EQ(qv_image_to_verification_data(&record, e.header.data(), header_length, &exported, &exported_length), QV_OK);
            ASSERT_EQ(qv::build_shared_verification_data(context, e.header.data(), header_length, true, &shared, &shared_length), QV_OK);
            // Made into vectors so that the length and the bytes are compared in one step.
            EXPECT_EQ(std::vector<std::uint8_t>(exported, exported + exported_length),
                      std::vector<std::uint8_t>(shared, shared + shared_length)) << name;
            // The argument false leaves the finger check out. The result is kept and not asserted
            // to be QV_OK, because the validation of the same pair has to return the very same
            // code, also when that is an error.
            const qv::result built =
                qv::build_shared_verification_data(context, e.header.data(), header_length, false, &unchecked, &unchecked_length);
            std::int32_t validated = -1;
            ASSERT_EQ(qv_image_validate_moc_template(&record, e.header.data(), header_length, e.moc_template.data(),
                                                     static_cast<std::int32_t>(e.moc_template.size()), &validated),
                      built);
            qv::card_decision d{};
            // Without data there is nothing to give to the card's decision, and the validation
            // must then report a score of 0.
            if (unchecked_length > 0)
                qv::decide_on_card(e.moc_template.data(), static_cast<std::uint32_t>(e.moc_template.size()), unchecked,
                                   static_cast<std::uint32_t>(unchecked_length), &d);
            EXPECT_EQ(unchecked_length > 0 ? d.score : 0, validated) << name;
            // With a finger in the image the check changes nothing, so the data has the same
            // length with and without it.
            if (present) {
                EXPECT_EQ(unchecked_length, shared_length) << name;
            }
            qv_free_template(exported);
            qv::qv_release(shared);
            qv::qv_release(unchecked);
        }
        qv::destroy_context(&context);
    }
}

TEST_F(Evaluation, FailuresToAcquireAreCountedAndNamedNotFatal) {
    // The folders new and new/folder do not exist yet; the run has to create them for its report.
    const auto r = run_tool(*dir, "eval hard -q --protocol fvc -j 2 -o new/folder/hard");
    ASSERT_EQ(r.status, 0) << r.err;
    const json j = parse_json(text_of(*dir / "new/folder/hard.json"));
    const json& result = j.at("results")->items.at(0);
    // fvc on 2 fingers x 5 impressions: 2 x C(5,2) = 20 genuine, 1 impostor;
    // the fifth impressions are only probes, 4 comparisons each.
    const json& acquisition = *result.at("acquisition");
    // As probes serve s1_2 to s1_5 and s4_2 to s4_5 in the genuine pairs, and s4_1 in the one
    // impostor pair: 4 + 4 + 1 = 9 images, each counted once however many comparisons it is in.
    EXPECT_EQ(acquisition.at("probes")->value, 9);
    EXPECT_EQ(acquisition.at("failed")->value, 2);
    ASSERT_EQ(acquisition.at("failed_images")->items.size(), 2u);
    EXPECT_EQ(acquisition.at("failed_images")->items[0].at("image")->string, "s1_5.pgm");
    EXPECT_EQ(acquisition.at("failed_images")->items[0].at("reason")->string, "no finger found");
    EXPECT_EQ(acquisition.at("failed_images")->items[1].at("image")->string, "s4_5.pgm");
    EXPECT_NE(acquisition.at("failed_images")->items[1].at("reason")->string.find("probe image not read"), std::string::npos);
    // The first four impressions of both fingers are enrolled. The fifth ones have no later
    // impression to be compared with, so the two bad captures do not appear here.
    EXPECT_EQ(result.at("enrolment")->at("attempts")->value, 8);
    EXPECT_EQ(result.at("enrolment")->at("failed")->value, 0);
    for (const json& l : result.at("levels")->items) {
        EXPECT_EQ(l.at("gfnmr")->at("genuine")->value, 20);
        // The 8 comparisons with the blank and the broken probe are left out of the FNMR: 20 - 8 =
        // 12. For the GFNMR they stay in and count as false non-matches, which is the + 8 below.
        // The comparison alone leaves out just the 4 with the broken file, 20 - 4 = 16.
        EXPECT_EQ(l.at("fnmr")->at("genuine")->value, 12);
        EXPECT_EQ(l.at("comparison_only")->at("genuine")->value, 16) << "the blank probe is compared, the broken file is not";
        EXPECT_EQ(l.at("gfnmr")->at("false_non_matches")->value, l.at("fnmr")->at("false_non_matches")->value + 8);
    }
    // --records failures keeps the comparisons that decided nothing; the
    // CSV keeps every one.
    ASSERT_EQ(run_tool(*dir, "eval hard -q --protocol fvc --records failures -o new/folder/failures").status, 0);
    const std::vector<json> failures = json_lines(text_of(*dir / "new/folder/failures.records.jsonl"));
    // Counted from the full records of the first run, so the shorter file is checked against what
    // it was filtered from. It may be more than 8, since a comparison of two good images can also
    // end with m = -1.
    std::size_t undecided = 0;
    for (const json& c : json_lines(text_of(*dir / "new/folder/hard.records.jsonl"))) undecided += c.at("m")->value < 0 ? 1 : 0;
    EXPECT_EQ(failures.size(), undecided);
    EXPECT_GE(undecided, 8u) << "the blank and the broken probe, 4 comparisons each";
    for (const json& c : failures) EXPECT_EQ(c.at("m")->value, -1);
    // Cuts off the comment lines at the top, which differ in the line that names the records
    // option, and keeps the column names and the rows.
    const auto rows = [](const std::string& csv) { return csv.substr(csv.find("\nindex,")); };
    EXPECT_EQ(rows(text_of(*dir / "new/folder/failures.csv")), rows(text_of(*dir / "new/folder/hard.csv")));
    EXPECT_NE(text_of(*dir / "new/folder/failures.csv").find("\n# records=failures\n"), std::string::npos);
    const std::string table = text_of(*dir / "new/folder/hard.txt");
    EXPECT_NE(table.find("s1_5.pgm: no finger found"), std::string::npos) << table;
    EXPECT_NE(table.find("failures to acquire: 2 of 9 probe captures failed"), std::string::npos) << table;
}

TEST_F(Evaluation, AnInterruptedRunResumesToTheSameReport) {
    ASSERT_EQ(run_tool(*dir, "eval set -q --protocol full -j 3 -o whole").status, 0);
    // The full protocol has 18 + 96 = 114 comparisons on this set, so a stop after 40 leaves a
    // good part to do. One thread here, three for the whole run and four for the rest: none of
    // this may show in the finished report.
    const auto stopped = run_tool(*dir, "eval set -q --protocol full -j 1 --stop-after 40 -o piece");
    EXPECT_EQ(stopped.status, 130);
    EXPECT_NE(stopped.err.find("--resume"), std::string::npos) << stopped.err;
    // Until the run is complete the rows stand under the .part name, so a file called piece.csv
    // can be taken as finished.
    EXPECT_TRUE(tool_test::exists(*dir / "piece.csv.part"));
    EXPECT_FALSE(tool_test::exists(*dir / "piece.csv"));
    EXPECT_FALSE(tool_test::exists(*dir / "piece.json"));
    // A row cut short, as a kill in the middle of a write leaves it.
    const std::string part = text_of(*dir / "piece.csv.part") + "57,genuine,s1_";
    tool_test::write_bytes(*dir / "piece.csv.part", std::vector<std::uint8_t>(part.begin(), part.end()));
    const auto resumed = run_tool(*dir, "eval set -q --protocol full -j 4 --resume -o piece");
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    for (const char* suffix : {".json", ".csv", ".records.jsonl", ".txt", "-det.svg", "-histogram.svg"})
        EXPECT_EQ(text_of(*dir / (std::string("piece") + suffix)), text_of(*dir / (std::string("whole") + suffix))) << suffix;
    EXPECT_FALSE(tool_test::exists(*dir / "piece.csv.part"));

    const auto nothing = run_tool(*dir, "eval set -q --protocol full --resume -o never");
    EXPECT_EQ(nothing.status, 2);
    EXPECT_NE(nothing.err.find("no interrupted run to resume"), std::string::npos) << nothing.err;
    // The prefix now has a part file from the fvc protocol. Resuming it with another protocol
    // would mix rows whose indexes mean different pairs, so it must be refused and not merely
    // started anew.
    ASSERT_EQ(run_tool(*dir, "eval set -q --protocol fvc --stop-after 5 -j 1 -o other").status, 130);
    const auto mixed = run_tool(*dir, "eval set -q --protocol full --resume -o other");
    EXPECT_EQ(mixed.status, 2);
    EXPECT_NE(mixed.err.find("written by another evaluation"), std::string::npos) << mixed.err;
}

TEST_F(Evaluation, ReportPrefixesThatCannotHoldFilesAreRefused) {
    // A pipe without a reader would block the one who opens it for writing. The run must find this
    // out before it opens the file, or the test would hang here.
    ASSERT_EQ(mkfifo((*dir / "pipe.csv").c_str(), 0600), 0);
    struct case_ {
        const char* prefix;
        const char* message;
    };
    // The prefix in /proc/new/folder has parents that do not exist, so the check has to look
    // further up than the direct parent. The last one ends in a slash and thus has no file name to
    // put the suffixes on.
    const case_ cases[] = {
        {"-", "'-' is no prefix"},
        {"/proc/qvmoc-report", "lies in /proc"},
        {"/proc/new/folder/report", "lies in /proc"},
        {"pipe", "pipe.csv exists and is not a regular file"},
        {"reports/", "is a folder"},
    };
    for (const auto& k : cases) {
        const auto r = run_tool(*dir, std::string("eval set -q -o ") + k.prefix);
        EXPECT_EQ(r.status, 2) << k.prefix;
        EXPECT_NE(r.err.find(k.message), std::string::npos) << k.prefix << ": " << r.err;
    }
    // A refusal must come before anything is created, though a missing folder in a good prefix is
    // made by the run.
    EXPECT_FALSE(tool_test::exists(*dir / "-.json"));
    EXPECT_FALSE(tool_test::exists(*dir / "reports"));
}

TEST(EvaluationSampleData, EveryLevelFollowsFromMAsTheValidationScoresIt) {
    const std::string data = tool_test::sample_dir();
    if (data.empty()) GTEST_SKIP() << "sample images not found (../shared/data)";
    for (const char* set : {"fvc2002-db1b", "fvc2000-db4b"}) {
        // Finger 101 has three images, 102 two and 103 one, which gives 3 + 1 = 4 genuine and 9 +
        // 8 + 5 = 22 impostor comparisons in each set.
        const std::vector<set_image> images =
            images_from_names({"101_1.tif", "101_2.tif", "101_5.tif", "102_1.tif", "102_4.tif", "103_1.tif"});
        expect_levels_agree_with_validation(data + "/" + set, plan_evaluation(parse_protocol("full"), images));
    }
}

// All runs of a protocol share the same input and differ only in how the work is split, so the
// reports must not contain anything that depends on threads, time or the number of shards. The
// timings are therefore looked for in the printed output of the merge and not in the files.
TEST_F(Evaluation, ShardsMergeAndThreadCountsGiveTheSameReportByteForByte) {
    for (const std::string protocol : {"fvc", "select:2 --attempts 2"}) {
        const std::string run = "eval set -q --protocol " + protocol;
        ASSERT_EQ(run_tool(*dir, run + " -j 1 -o one").status, 0);
        ASSERT_EQ(run_tool(*dir, run + " -j 8 -o eight").status, 0);
        for (int i = 1; i <= 3; ++i)
            ASSERT_EQ(run_tool(*dir, run + " -j 2 --shard " + std::to_string(i) + "/3 -o shard" + std::to_string(i)).status, 0);
        EXPECT_FALSE(tool_test::exists(*dir / "shard1-det.svg")) << "a shard draws no curve";
        // The shards are named out of order and once with .csv, once without: the merge has to
        // sort them by the shard number in the files and not by the arguments.
        const auto merged = run_tool(*dir, "eval merge shard3 shard1.csv shard2 -o merged");
        ASSERT_EQ(merged.status, 0) << merged.err;
        EXPECT_NE(merged.out.find("median time"), std::string::npos) << "the shards' timings are merged";
        for (const char* suffix : {".json", ".csv", ".records.jsonl", ".txt", "-det.svg", "-histogram.svg"}) {
            const std::string one = text_of(*dir / (std::string("one") + suffix));
            EXPECT_FALSE(one.empty());
            EXPECT_EQ(one, text_of(*dir / (std::string("eight") + suffix))) << protocol << suffix << ": -j 1 and -j 8";
            EXPECT_EQ(one, text_of(*dir / (std::string("merged") + suffix))) << protocol << suffix << ": merged shards";
            EXPECT_EQ(tool_test::file_mode(*dir / (std::string("merged") + suffix)), 0600);
        }
    }
    // After the loop the shard files are those of its last protocol, select:2 with two attempts.
    // The fvc shard made next therefore belongs to another evaluation.
    const auto missing = run_tool(*dir, "eval merge shard1 shard2 -o bad");
    EXPECT_EQ(missing.status, 3);
    EXPECT_NE(missing.err.find("shard 3 of 3 is missing"), std::string::npos) << missing.err;
    ASSERT_EQ(run_tool(*dir, "eval set -q --protocol fvc --shard 1/3 -o other1").status, 0);
    const auto mixed = run_tool(*dir, "eval merge other1 shard2 shard3 -o bad");
    EXPECT_EQ(mixed.status, 3);
    EXPECT_NE(mixed.err.find("not shards of one evaluation"), std::string::npos) << mixed.err;
    // The merge goes a row at a time, so a shard must keep its run's order;
    // one with two rows swapped is refused and leaves no partial report.
    std::string text = text_of(*dir / "shard2.csv");
    // The search starts at size - 2 to pass over the newline that ends the text. For "H\nA\nB\n"
    // last is 3 and before is 1; the pieces "H\n", "B\n" and "A\n" put together give the text with
    // its last two rows swapped and each line still complete.
    const std::size_t last = text.rfind('\n', text.size() - 2), before = text.rfind('\n', last - 1);
    text = text.substr(0, before + 1) + text.substr(last + 1) + text.substr(before + 1, last - before);
    tool_test::write_bytes(*dir / "swapped2.csv", std::vector<std::uint8_t>(text.begin(), text.end()));
    const auto swapped = run_tool(*dir, "eval merge shard1 swapped2.csv shard3 -o bad");
    EXPECT_EQ(swapped.status, 3);
    EXPECT_NE(swapped.err.find("out of the run's order"), std::string::npos) << swapped.err;
    // All the refused merges above used the prefix bad, so this covers each of them.
    for (const char* suffix : {".csv", ".csv.part", ".records.jsonl", ".records.jsonl.part", ".json"})
        EXPECT_FALSE(tool_test::exists(*dir / (std::string("bad") + suffix))) << suffix;
}

TEST_F(Evaluation, ReportSchemaAndPictures) {
    ASSERT_EQ(run_tool(*dir, "eval set -q --protocol select:2 --attempts 2 --levels 1e-3,1e-4 -o schema").status, 0);
    const json j = parse_json(text_of(*dir / "schema.json"));
    ASSERT_EQ(j.type, json::object);
    // The keys in the order in which they are written, with their types. A key added to, removed
    // from or moved within the report has to be changed here as well.
    const std::vector<std::pair<std::string, json::kind>> top = {
        {"format", json::text}, {"set", json::text},        {"protocol", json::text},   {"probes", json::text},
        {"attempts", json::number}, {"enrol_level", json::text}, {"shard", json::text}, {"images", json::number},
        {"levels", json::array}, {"failures", json::object}, {"selection", json::array}, {"results", json::array},
        {"comparisons", json::number}, {"records", json::text}, {"trials", json::array}};
    ASSERT_EQ(j.members.size(), top.size());
    for (std::size_t i = 0; i < top.size(); ++i) {
        EXPECT_EQ(j.members[i].first, top[i].first);
        EXPECT_EQ(j.members[i].second.type, top[i].second) << top[i].first;
    }
    EXPECT_EQ(j.at("format")->string, "qvmoc eval report 3");
    EXPECT_EQ(j.at("levels")->items.size(), 2u);
    EXPECT_EQ(j.at("levels")->items[1].at("threshold")->value, 47);
    ASSERT_EQ(j.at("results")->items.size(), 2u) << "one result per attempt count";
    // Checks one rate object against its own counts. A failed ASSERT leaves only this lambda and
    // not the test, so the other rates are still checked.
    const auto expect_rate = [](const json& x, const char* count, const char* of, const std::string& where) {
        for (const char* key : {"rate", count, of, "interval", "at_most"}) ASSERT_NE(x.at(key), nullptr) << where << " " << key;
        const double n = x.at(count)->value, total = x.at(of)->value;
        // 0 of 0 is reported as the rate 0. The tolerance allows for the digits lost in writing
        // the number as text.
        EXPECT_NEAR(x.at("rate")->value, total > 0 ? n / total : 0, 1e-6) << where;
        ASSERT_EQ(x.at("interval")->items.size(), 2u) << where;
        EXPECT_LE(x.at("interval")->items[0].value, x.at("rate")->value + 1e-6) << where;
        EXPECT_GE(x.at("interval")->items[1].value, x.at("rate")->value - 1e-6) << where;
        // The bound is given only when no error was seen in at least one trial. With errors, or
        // with no trials at all, it has to be there as null and may not be left out.
        EXPECT_EQ(x.at("at_most")->type, n == 0 && total > 0 ? json::number : json::null) << where;
    };
    for (const json& r : j.at("results")->items) {
        for (const char* key : {"zero_fmr", "zero_fnmr"}) {
            ASSERT_NE(r.at(key), nullptr) << key;
            EXPECT_GE(r.at(key)->value, 0);
            EXPECT_LE(r.at(key)->value, 1);
        }
        const json& eer = *r.at("eer");
        EXPECT_LE(eer.at("interval")->items[0].value, eer.at("interval")->items[1].value);
        EXPECT_LE(eer.at("range")->items[0].value, eer.at("rate")->value);
        // With 12 impostor trials the smallest FMR above 0 is 1/12, about 8.3 %, so neither 1 %
        // nor 0.1 % can be observed. The report must say so in a note and give null in place of a
        // number.
        for (const char* key : {"fnmr_at_fmr_1_percent", "fnmr_at_fmr_0_1_percent"}) {
            const json& fixed = *r.at(key);
            EXPECT_EQ(fixed.at("fnmr")->type, json::null) << key << ": 12 impostor trials cannot show such an FMR";
            EXPECT_NE(fixed.at("note")->string.find("too few impostor comparisons"), std::string::npos) << key;
        }
        EXPECT_EQ(r.at("enrolment")->at("attempts")->value, 6) << "two candidates of each of three fingers";
        EXPECT_EQ(r.at("acquisition")->at("failed")->value, 0);
        EXPECT_EQ(r.at("acquisition")->at("failed_images")->type, json::array);
        for (const json& l : r.at("levels")->items) {
            const std::string where = l.at("name")->string;
            expect_rate(*l.at("fnmr"), "false_non_matches", "genuine", where + " fnmr");
            expect_rate(*l.at("gfnmr"), "false_non_matches", "genuine", where + " gfnmr");
            expect_rate(*l.at("fmr"), "false_matches", "impostor", where + " fmr");
            expect_rate(*l.at("gfmr"), "false_matches", "impostor", where + " gfmr");
            EXPECT_EQ(l.at("gfnmr")->at("genuine")->value, r.at("genuine")->value);
            for (const char* key : {"false_non_matches", "genuine", "false_matches", "impostor"})
                EXPECT_NE(l.at("comparison_only")->at(key), nullptr) << key;
        }
    }
    // Keyed by the index, so that the trials below can look up their comparisons. A repeated index
    // would fall together with the first, and the size would then no longer equal the number of
    // comparisons.
    std::map<double, json> records;
    for (const json& c : json_lines(text_of(*dir / "schema.records.jsonl"))) records[c.at("index")->value] = c;
    ASSERT_EQ(records.size(), static_cast<std::size_t>(j.at("comparisons")->value)) << "a record of every comparison";
    for (const auto& [index, c] : records) {
        for (const char* key : {"index", "kind", "enrol", "probe", "codes", "quality", "data_length", "tile_score", "pair_score", "m",
                                "decisions", "reason"})
            ASSERT_NE(c.at(key), nullptr) << key;
        EXPECT_EQ(c.at("decisions")->items.size(), 2u);
        // The second level asked for is 1e-4 with the threshold 47, and a score exactly at the
        // threshold is a match: 47 gives 1 and 46 gives 0.
        EXPECT_EQ(c.at("decisions")->items[1].value, c.at("m")->value >= 47 ? 1 : 0);
    }
    for (const json& t : j.at("trials")->items) {
        // Starts at the value that stands for no decision, so a trial whose attempts all failed is
        // expected to have m = -1.
        double best = -1;
        for (const json& i : t.at("comparisons")->items)
            best = std::max(best, records[i.value].at("m")->value);
        EXPECT_EQ(t.at("m")->value, best) << "a sequence scores its best comparison";
        EXPECT_EQ(t.at("comparisons")->items.size(), 2u) << "the chosen enrolment, two attempts";
    }
    for (const char* svg : {"schema-det.svg", "schema-histogram.svg"}) {
        std::string why;
        const std::string text = text_of(*dir / svg);
        EXPECT_TRUE(well_formed_xml(text, &why)) << svg << ": " << why;
        EXPECT_NE(text.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    }
    EXPECT_NE(text_of(*dir / "schema-det.svg").find(">1e-4</text>"), std::string::npos) << "levels marked on the curve";
    const std::string csv = text_of(*dir / "schema.csv");
    // rfind with the start 0 can only match at the very beginning, so this tests a prefix without
    // searching the whole file.
    EXPECT_EQ(csv.rfind("# qvmoc eval report 3\n", 0), 0u);
    // The fixed columns are followed by one match column for each level asked for, in the order of
    // the option.
    EXPECT_NE(csv.find("\nindex,kind,enrol,probe,enrol_code,quality,probe_capture,data_code,data_length,card_code,tile_score,"
                       "pair_score,m,comparison_only_m,reference_score,reference_step,windows,windows_inside,probe_placement,"
                       "probe_quality,reason,match_1e-3,match_1e-4\n"),
              std::string::npos);
    EXPECT_NE(text_of(*dir / "schema.txt").find("GFNMR"), std::string::npos) << "the table is written as REPORT.txt";
}

TEST_F(Evaluation, CompareOnWrittenDataEqualsValidateOnItsImage) {
    ASSERT_EQ(run_tool(*dir, "enrol set/s1_1.pgm -o e").status, 0);
    for (const char* probe : {"set/s1_3.pgm", "set/s4_2.pgm"}) {
        ASSERT_EQ(run_tool(*dir, std::string("verify ") + probe + " --header e.hdr -o p.vd").status, 0);
        const auto compared = run_tool(*dir, "--json compare --data p.vd --template e.tpl --explain");
        const auto validated = run_tool(*dir, std::string("--json validate ") + probe + " --header e.hdr --template e.tpl --explain");
        // The status carries the decision too, so it is compared and not expected to be 0: the
        // second probe is from another finger.
        ASSERT_EQ(compared.status, validated.status) << probe;
        const json c = parse_json(compared.out), v = parse_json(validated.out);
        const json& card = *c.at("card");
        const json& explained = *v.at("explanation");
        EXPECT_EQ(card.at("score")->value, v.at("score")->value) << probe;
        EXPECT_EQ(card.at("m")->value, explained.at("card")->at("m")->value) << probe;
        EXPECT_EQ(card.at("tile_similarities")->items.size(), 8u);
        EXPECT_EQ(card.at("comparison")->string, "tile");
        EXPECT_NE(explained.at("reference_search")->at("score_per_mille"), nullptr);
        // The score at every level from the one m.
        const double m = card.at("m")->value;
        for (const auto& level : security_levels) {
            // A match starts at 51 and rises by one for each step of m above the threshold, up to
            // 100. With the threshold 47, m = 46 gives 0, m = 47 gives 51 and m = 96 or more gives
            // 100.
            const double expected = m < level.parameters.match_threshold ? 0 : std::min(100.0, m - level.parameters.match_threshold + 51);
            EXPECT_EQ(card.at("score_per_level")->at(level.name)->value, expected) << probe << " " << level.name;
        }
        const auto plain = run_tool(*dir, "compare --data p.vd --template e.tpl");
        EXPECT_NE(plain.out.find("score " + std::to_string(static_cast<int>(v.at("score")->value))), std::string::npos);
    }
    // The file p.vd is still the one from the last probe of the loop, s4_2, which is another
    // finger than the template's; hence the words for a comparison that worked but stayed too low.
    const auto words = run_tool(*dir, "compare --data p.vd --template e.tpl --explain");
    EXPECT_NE(words.out.find("reason_words: tiles and windows found but m = "), std::string::npos) << words.out;

    // A blank image: the validation compares what it finds, and says why it is 0.
    gray_image blank;
    blank.width = 300;
    blank.height = 360;
    blank.pixels.assign(300 * 360, 200);
    tool_test::write_bytes(*dir / "blank.pgm", encode_pgm(blank));
    const auto empty = run_tool(*dir, "--json validate blank.pgm --header e.hdr --template e.tpl --explain");
    EXPECT_EQ(empty.status, 1);
    const json e = parse_json(empty.out);
    EXPECT_EQ(e.at("explanation")->at("reason")->string, "no_finger");
    // The type is checked first because a null would have the value 0 as well.
    EXPECT_EQ(e.at("explanation")->at("finger_present")->type, json::boolean);
    EXPECT_EQ(e.at("explanation")->at("finger_present")->value, 0);
}

// Checks the choice in two steps: that it follows from the reported figures by the rule of
// choose_candidate, and that selecting changes nothing in the result, since enrolling the chosen
// image by itself gives the same template and header.
TEST_F(Evaluation, EnrolSelectKeepsTheHighestSummedM) {
    const auto r = run_tool(*dir, "--json enrol --select set/s4_1.pgm set/s4_2.pgm set/s4_3.pgm -o chosen");
    ASSERT_EQ(r.status, 0) << r.err;
    const json j = parse_json(r.out);
    const auto& captures = j.at("captures")->items;
    ASSERT_EQ(captures.size(), 3u);
    std::vector<long> summed;
    std::vector<int> quality;
    for (const json& c : captures) {
        summed.push_back(static_cast<long>(c.at("summed_m")->value));
        quality.push_back(static_cast<int>(c.at("quality")->value));
        long sum = 0;
        // A comparison without a result has a negative m and counts as 0, so it cannot pull a
        // capture's sum below what its other comparisons gave.
        for (const json& m : c.at("m_of_other_captures")->items) sum += std::max(0L, static_cast<long>(m.value));
        EXPECT_EQ(sum, summed.back());
    }
    const std::size_t best = choose_candidate(summed, quality, {true, true, true});
    EXPECT_EQ(j.at("chosen")->string, captures[best].at("image")->string);
    ASSERT_EQ(run_tool(*dir, "enrol " + captures[best].at("image")->string + " -o direct").status, 0);
    EXPECT_EQ(tool_test::read_bytes(*dir / "chosen.tpl"), tool_test::read_bytes(*dir / "direct.tpl"));
    EXPECT_EQ(tool_test::read_bytes(*dir / "chosen.hdr"), tool_test::read_bytes(*dir / "direct.hdr"));
}

// The fvc and full plans are worked out from the index: each index must
// give the comparison the nested loops list there, and each probe's list
// the indexes with that probe, on fingers of unequal sizes (one of a
// single image, with no genuine pair).
TEST(EvaluationRules, ComputedPlansGiveTheListedComparisonsInOrder) {
    const std::vector<std::size_t> sizes = {3, 1, 4, 2};
    // The index of each finger's first image, here 0, 3, 4 and 8, with 10 images in all.
    std::vector<std::size_t> start;
    std::size_t images = 0;
    for (const std::size_t n : sizes) start.push_back(images), images += n;
    for (const bool full : {false, true}) {
        // The order is part of what is tested: the genuine pairs of all fingers come first, then
        // the impostor pairs by the enrolled image. The index of a comparison is what shards and
        // resumed runs go by.
        std::vector<planned_comparison> listed;
        for (std::size_t f = 0; f < sizes.size(); ++f)
            for (std::size_t j = 0; j < sizes[f]; ++j)
                for (std::size_t k = j + 1; k < sizes[f]; ++k) listed.push_back({start[f] + j, start[f] + k, role::genuine});
        for (std::size_t g = 0; g < sizes.size(); ++g) {
            if (!full) {
                // The fvc protocol uses only the first image of each finger here: (0,3), (0,4),
                // (0,8), (3,4), (3,8), (4,8).
                for (std::size_t h = g + 1; h < sizes.size(); ++h) listed.push_back({start[g], start[h], role::impostor});
                continue;
            }
            for (std::size_t e = start[g]; e < start[g] + sizes[g]; ++e)
                for (std::size_t p = 0; p < images; ++p)
                    if (p < start[g] || p >= start[g] + sizes[g]) listed.push_back({e, p, role::impostor});
        }
        // 3 + 0 + 6 + 1 genuine; fvc C(4,2) impostors, full each image
        // against the images of the other fingers.
        ASSERT_EQ(listed.size(), full ? 10u + 3 * 7 + 1 * 9 + 4 * 6 + 2 * 8 : 16u);
        const comparison_list computed = comparison_list::computed(sizes, full);
        ASSERT_EQ(computed.size(), listed.size()) << (full ? "full" : "fvc");
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const planned_comparison c = computed[i];
            EXPECT_TRUE(c.enrol == listed[i].enrol && c.probe == listed[i].probe && c.kind == listed[i].kind)
                << (full ? "full" : "fvc") << " comparison " << i << ": " << c.enrol << " " << c.probe;
        }
        // The reverse view of the same list, from a probe to its comparisons. The indexes must
        // come in rising order, as expected is filled that way.
        const probe_comparisons of_probe(computed, images);
        // Kept across the probes on purpose: of() has to replace what the vector holds, and an
        // image without any comparison as probe must leave it empty.
        std::vector<std::size_t> got;
        for (std::size_t p = 0; p < images; ++p) {
            std::vector<std::size_t> expected;
            for (std::size_t i = 0; i < listed.size(); ++i)
                if (listed[i].probe == p) expected.push_back(i);
            of_probe.of(p, &got);
            EXPECT_EQ(got, expected) << (full ? "full" : "fvc") << " probe " << p;
        }
    }
}

TEST(EvaluationRules, SelectionTiesGoToQualityThenTheFirst) {
    struct case_ {
        std::vector<long> summed;
        std::vector<int> quality;
        std::vector<bool> enrolled;
        std::size_t chosen;
    };
    // In the second case the sums of the first two tie and the quality 20 beats 10; the third has
    // the quality 30 but a lower sum, so it is out of the running. In the third case all is equal
    // and the first wins. In the last the best sum belongs to a candidate that failed to enrol, so
    // it cannot be chosen.
    const case_ cases[] = {
        {{5, 9, 3}, {90, 10, 50}, {true, true, true}, 1},
        {{5, 5, 3}, {10, 20, 30}, {true, true, true}, 1},
        {{5, 5}, {20, 20}, {true, true}, 0},
        {{9, 1}, {99, 1}, {false, true}, 1},
    };
    for (const auto& k : cases) EXPECT_EQ(choose_candidate(k.summed, k.quality, k.enrolled), k.chosen);
}

TEST(EvaluationRules, RatesOverMAsFvcGivesThem) {
    // FNMR(t) = #genuine < t / 4, FMR(t) = #impostor >= t / 3.  The last
    // t with FNMR <= FMR is 50 (1/4, 1/3), the first with FNMR >= FMR is
    // 51 (1/2, 1/3); the first pair is closer: EER = (1/4 + 1/3) / 2.
    const std::vector<int> genuine = {20, 50, 60, 70}, impostor = {10, 30, 55};
    const score_rates r = rates_over_m(genuine, impostor);
    EXPECT_DOUBLE_EQ(r.eer_low, 0.25);
    EXPECT_DOUBLE_EQ(r.eer_high, 1.0 / 3);
    EXPECT_DOUBLE_EQ(r.eer, (0.25 + 1.0 / 3) / 2);
    // Three impostors allow only an FMR of 0, 1/3, 2/3 or 1, so staying within 1 % or 0.1 % means
    // 0. That needs a threshold above 55, where 20 and 50 of the four genuine scores are lost:
    // 1/2, the same as ZeroFMR.
    EXPECT_DOUBLE_EQ(r.fmr100, 0.5);
    EXPECT_DOUBLE_EQ(r.fmr1000, 0.5);
    EXPECT_DOUBLE_EQ(r.zero_fmr, 0.5);
    // No genuine score is lost up to the threshold 20, and there the impostors 30 and 55 still
    // match: 2/3.
    EXPECT_DOUBLE_EQ(r.zero_fnmr, 2.0 / 3);
    const std::vector<rate_point> curve = rate_curve(genuine, impostor);
    // The curve is indexed by the threshold itself. Below 47 lies only the genuine 20, and only
    // the impostor 55 reaches it.
    EXPECT_DOUBLE_EQ(curve[47].fnmr, 0.25);
    EXPECT_DOUBLE_EQ(curve[47].fmr, 1.0 / 3);
}

TEST(EvaluationRules, ExactIntervalsAndTheRuleOfThree) {
    struct case_ {
        std::size_t k, n;
        double low, high;
    };
    // 0 of n: the upper end solves (1 - p)^n = 0.025; n of n: p^n = 0.025.
    const case_ cases[] = {
        {0, 36, 0, 1 - std::pow(0.025, 1.0 / 36)}, {36, 36, std::pow(0.025, 1.0 / 36), 1},
        {5, 10, 0.187086, 0.812914},              {1, 10, 0.002529, 0.445016},
        {0, 0, 0, 1},
    };
    for (const auto& c : cases) {
        const rate_interval i = clopper_pearson(c.k, c.n);
        EXPECT_NEAR(i.low, c.low, 2e-6) << c.k << " of " << c.n;
        EXPECT_NEAR(i.high, c.high, 2e-6) << c.k << " of " << c.n;
    }
    EXPECT_DOUBLE_EQ(rule_of_three(36), 3.0 / 36);
    // The printed bound is the rule of three, 3/36 = 8.33 %, and not the upper end of the exact
    // interval, which is about 9.7 % for 0 of 36.
    EXPECT_EQ(rate_with_interval({0, 36}), "0 %, at most 8.33 %");
    EXPECT_EQ(rate_with_interval({5, 10}), "50.00 % [18.71, 81.29]");
    // The rule of three turned round: 3 / 0.01 = 300 trials without an error are needed to claim
    // an FMR of at most 1 %.
    EXPECT_EQ(impostors_needed(0.01), 300u);
    EXPECT_EQ(impostors_needed(0.001), 3000u);
}

TEST(EvaluationRules, RatesAtAThresholdAndOverAttemptsWorkedByHand) {
    // a_1 enrolled: a_2 genuine at exactly 47, a_3 blank (50 without the
    // check), b_1 impostor at exactly 47; b_1 enrolled: a_2 impostor at 46;
    // b_2 not read, enrolled against b_1.
    evaluation_record r;
    r.set_label = "hand";
    r.levels = parse_levels("1e-3,1e-4");
    protocol p = parse_protocol("pairs:hand.txt");
    r.plan = plan_pairs(p, images_from_names({"a_1.png", "a_2.png", "a_3.png", "b_1.png", "b_2.png"}),
                        {{"a_1.png", "a_2.png"}, {"a_1.png", "a_3.png"}, {"a_1.png", "b_1.png"}, {"b_1.png", "a_2.png"},
                         {"b_2.png", "b_1.png"}});
    std::vector<comparison_outcome> outcomes(5);
    // The second row of figures is the comparison alone. They differ only for the blank a_3, which
    // has a score of 50 without the finger check but is not decided with it.
    const int m[] = {47, -1, 47, 46, -1}, alone[] = {47, 50, 47, 46, -1};
    for (std::size_t i = 0; i < 5; ++i) outcomes[i].m = m[i], outcomes[i].comparison_only_m = alone[i];
    outcomes[1].probe_capture = capture_state::no_finger;
    outcomes[4].enrol_code = IMAGE_NOT_READ;
    outcomes[4].reason = "enrolment image not read: b_2.png: cut short";
    // Marks all five comparisons as done, as in a complete run; note() then stores each outcome
    // under its index in the plan.
    r.present.assign(5, 1);
    r.scores.resize(5);
    for (std::size_t i = 0; i < 5; ++i) r.note(i, outcomes[i]);
    const std::vector<result_figures> figures = figures_by_attempts(r);
    ASSERT_EQ(figures.size(), 1u);
    const result_figures& f = figures[0];
    EXPECT_EQ(f.enrolment.rate.count, 1u);
    EXPECT_EQ(f.enrolment.rate.of, 3u);  // a_1, b_1, b_2
    ASSERT_EQ(f.enrolment.images.size(), 1u);
    EXPECT_EQ(f.enrolment.images[0].image, "b_2.png");
    EXPECT_EQ(f.acquisition.rate.count, 1u);
    EXPECT_EQ(f.acquisition.rate.of, 3u);  // a_2, a_3, b_1
    EXPECT_EQ(f.acquisition.images[0].image, "a_3.png");
    struct expected {
        // Pairs of errors and trials for the four rates and the two of the comparison alone. Of
        // the 3 genuine pairs only a_1 with a_2 was decided, so the FNMR has 1 trial, while the
        // generalised rate counts the blank probe and the failed enrolment as 2 errors of 3. The
        // comparison alone has 2, since the blank one was scored.
        std::size_t fnm, genuine, fm, impostor, gfnm, ggenuine, gfm, gimpostor, co_fnm, co_genuine, co_fm, co_impostor;
    };
    // 1e-3 (37): every decided score matches; 1e-4 (47): a score at the
    // threshold matches, for the genuine and for the impostor, 46 does not.
    const expected want[] = {{0, 1, 2, 2, 2, 3, 2, 2, 0, 2, 2, 2}, {0, 1, 1, 2, 2, 3, 1, 2, 0, 2, 1, 2}};
    for (std::size_t i = 0; i < 2; ++i) {
        const level_figures& l = f.levels[i];
        const expected& w = want[i];
        EXPECT_EQ(std::vector<std::size_t>({l.fnmr.count, l.fnmr.of, l.fmr.count, l.fmr.of, l.gfnmr.count, l.gfnmr.of, l.gfmr.count,
                                            l.gfmr.of, l.comparison_only_fnmr.count, l.comparison_only_fnmr.of,
                                            l.comparison_only_fmr.count, l.comparison_only_fmr.of}),
                  std::vector<std::size_t>({w.fnm, w.genuine, w.fm, w.impostor, w.gfnm, w.ggenuine, w.gfm, w.gimpostor, w.co_fnm,
                                            w.co_genuine, w.co_fm, w.co_impostor}))
            << l.name;
    }
}

TEST(EvaluationRules, EqualErrorRateAtATie) {
    // FNMR(t) = FMR(t) = 1/2 for every t in 31..40: the EER is 1/2 exactly,
    // with an interval of no width.
    const score_rates r = rates_over_m({10, 30, 50, 70}, {5, 20, 40, 60});
    // At 30 only the score 10 is lost, FNMR 1/4, and at 41 only the impostor 60 remains, FMR 1/4;
    // in between both rates are 2/4.
    EXPECT_DOUBLE_EQ(r.eer, 0.5);
    EXPECT_DOUBLE_EQ(r.eer_low, 0.5);
    EXPECT_DOUBLE_EQ(r.eer_high, 0.5);
}

TEST(EvaluationRules, DetCurveOnlyThroughPointsTheTiedScoresReach) {
    // Thresholds 21..50 give (FMR 2/3, FNMR 0), 51..70 give (0, 3/4): a
    // step between them would pass (0, 0) or (2/3, 3/4), which no
    // threshold reaches.  Accepting or refusing everything lies outside.
    const std::vector<int> genuine = {50, 50, 50, 70}, impostor = {50, 50, 20};
    const std::vector<rate_point> points = det_operating_points(genuine, impostor);
    // A run of thresholds with the same two rates gives one point, named by the lowest threshold
    // in it. At 21 the impostor 20 has just dropped out; at 51 the three genuine scores of 50 and
    // both impostors of 50 drop out together.
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].threshold, 21);
    EXPECT_DOUBLE_EQ(points[0].fmr, 2.0 / 3);
    EXPECT_DOUBLE_EQ(points[0].fnmr, 0);
    EXPECT_EQ(points[1].threshold, 51);
    EXPECT_DOUBLE_EQ(points[1].fmr, 0);
    EXPECT_DOUBLE_EQ(points[1].fnmr, 0.75);
    EXPECT_DOUBLE_EQ(rates_over_m(genuine, impostor).zero_fmr, points[1].fnmr) << "ZeroFMR is the curve's point at FMR 0";
}

TEST(EvaluationRules, BootstrapOverFingersIsRepeatableAndCollapsesWhenSeparated) {
    // Fingers 0..3; every genuine score above every impostor score.
    std::vector<finger_trial> genuine, impostor;
    for (std::uint32_t f = 0; f < 4; ++f) {
        genuine.push_back({60 + static_cast<int>(f), f, f});
        // Each impostor pair is listed once and carries both fingers, so that a resample of the
        // fingers can tell which trials belong to the ones it drew.
        for (std::uint32_t g = f + 1; g < 4; ++g) impostor.push_back({10 + static_cast<int>(g), f, g});
    }
    const bootstrap_figures separated = bootstrap_over_fingers(genuine, impostor, 4, 200);
    EXPECT_EQ(separated.resamples, 200u);
    // Any threshold from 14 to 60 separates all genuine from all impostor scores. A resample only
    // repeats or omits these trials, so each one has an EER of 0 and the interval has no width.
    EXPECT_DOUBLE_EQ(separated.eer.low, 0);
    EXPECT_DOUBLE_EQ(separated.eer.high, 0);
    // One finger whose genuine score falls among the impostors widens it.
    genuine[0].m = 12;
    // The ends are compared for exact equality: the random draws have to be the same in each call,
    // or reports of the same data would differ from run to run.
    const bootstrap_figures a = bootstrap_over_fingers(genuine, impostor, 4, 200), b = bootstrap_over_fingers(genuine, impostor, 4, 200);
    EXPECT_EQ(a.eer.low, b.eer.low);
    EXPECT_EQ(a.eer.high, b.eer.high);
    EXPECT_GT(a.eer.high, 0);
    // The same scores as in the lists above, written out: the impostor score is 10 + g for each
    // pair f < g.
    const score_rates whole = rates_over_m({12, 61, 62, 63}, {11, 12, 13, 12, 13, 13});
    EXPECT_LE(a.eer.low, whole.eer);
    EXPECT_GE(a.eer.high, whole.eer);
}

TEST(EvaluationRules, AttemptSequencesWrapRoundTheProbes) {
    protocol p = parse_protocol("multi:1");
    p.attempts = 2;
    const evaluation_plan plan = plan_evaluation(p, images_from_names({"a_1.png", "a_2.png", "a_3.png", "b_1.png", "b_2.png", "b_3.png"}));
    ASSERT_EQ(plan.comparisons.size(), 8u);  // a_1 and b_1, each against a_2, a_3, b_2, b_3
    std::vector<scored_comparison> outcomes(8);
    const int m[] = {40, 10, 35, 60, 5, 20, 70, 15};
    for (std::size_t i = 0; i < 8; ++i) outcomes[i].m = static_cast<std::int8_t>(m[i]);
    // Evaluates the same outcomes twice. With one attempt each comparison is its own trial; with
    // two each trial takes the better score of a probe and the next one of the same finger,
    // wrapping from the last to the first, so the number of trials stays 8.
    const auto one = evaluate_trials(plan, outcomes, 1), two = evaluate_trials(plan, outcomes, 2);
    ASSERT_EQ(one.size(), 8u);
    ASSERT_EQ(two.size(), 8u);
    std::vector<int> got;
    for (const auto& t : two) got.push_back(t.m);
    // Sequences (a_2, a_3), (a_3, a_2), (b_2, b_3), (b_3, b_2) for each enrolment.
    EXPECT_EQ(got, (std::vector<int>{40, 40, 60, 60, 20, 20, 70, 70}));
    EXPECT_EQ(two[0].kind, role::genuine);
    EXPECT_EQ(two[2].kind, role::impostor);
}

// The full grid on a sample set takes tens of seconds: `make accuracy`.
TEST(EvaluationSampleData, DISABLED_ReproducesTheMeasuredGridOnFvc2002Db1b) {
    const std::string data = tool_test::sample_dir();
    if (data.empty()) GTEST_SKIP() << "sample images not found (../shared/data)";
    scratch_dir dir;
    struct case_ {
        const char* protocol;
        std::vector<int> false_non_matches;  // of 50, with 1, 2, 3 attempts
    };
    // The errors fall with more attempts because a sequence is scored by its best comparison, so a
    // further try can only add matches.
    const case_ cases[] = {{"select:1", {23, 15, 9}}, {"select:3", {19, 10, 5}}, {"multi:3", {11, 4, 2}}};
    for (const auto& k : cases) {
        // The probes are fixed to 4..8 so that all three protocols are measured on the same
        // trials, also select:1, which would otherwise have more images left over. 50 genuine
        // trials against 450 impostor trials is each probe against its own finger and nine others.
        ASSERT_EQ(run_tool(dir, "eval " + data + "/fvc2002-db1b -q --protocol " + k.protocol +
                                    " --probes 4..8 --attempts 3 --levels 1e-4 -o grid").status, 0);
        const json j = parse_json(text_of(dir / "grid.json"));
        for (std::size_t a = 0; a < 3; ++a) {
            const json& r = j.at("results")->items[a];
            EXPECT_EQ(r.at("genuine")->value, 50);
            EXPECT_EQ(r.at("impostor")->value, 450);
            EXPECT_EQ(r.at("levels")->items[0].at("gfnmr")->at("false_non_matches")->value, k.false_non_matches[a])
                << k.protocol << " " << a + 1;
        }
        EXPECT_EQ(j.at("results")->items[0].at("levels")->items[0].at("gfmr")->at("false_matches")->value, 0) << k.protocol;
    }
}
