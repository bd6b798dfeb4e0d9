// Capture gating: which capture each try sends under each rule, what a
// refused or empty capture costs, the rates and the spend per success on
// made-up scores; the figure against the library's own verification data;
// and the host commands that send the best of several captures.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "capture/capture_ranking.h"
#include "evaluation/capture_gating.h"
#include "evaluation/evaluation.h"
#include "evaluation/evaluation_report.h"
#include "image_io.h"
#include "qvmoc.h"
#include "synthetic_finger.h"
#include "tool_test_support.h"

using namespace qvtool;
using tool_test::run_tool;
using tool_test::scratch_dir;

namespace {

// Fingers a and b, one enrolment each (multi:1), probes 2..5.  Against a_1:
// a_2 found the reference tile at 700 (m 20, quality 90), a_3 at 900 (m 60,
// quality 40), a_4 shows no finger, a_5 at 800 (m 55, quality 60).  One
// impostor capture scores m 50 with a poor reference score: only a rule
// that could see m would send it.
struct hand_made {
    evaluation_record record;
    hand_made() {
        protocol p = parse_protocol("multi:1");
        p.attempts = 2;
        record.levels = parse_levels("1e-4");
        record.plan = plan_evaluation(p, images_from_names({"a_1.png", "a_2.png", "a_3.png", "a_4.png", "a_5.png", "b_1.png",
                                                            "b_2.png", "b_3.png", "b_4.png", "b_5.png"}));
        record.scores.assign(record.plan.comparisons.size(), scored_comparison{});
        record.present.assign(record.scores.size(), 1);
        for (std::size_t i = 0; i < record.scores.size(); ++i) {
            scored_comparison& s = record.scores[i];
            s.m = 10;
            s.reference_score = 760;
            s.probe_quality = 50;
        }
        const auto set = [&](const std::string& enrol, const std::string& probe, int m, int reference, int quality) {
            for (std::size_t i = 0; i < record.plan.comparisons.size(); ++i) {
                const planned_comparison& c = record.plan.comparisons[i];
                if (record.plan.images[c.enrol].name != enrol || record.plan.images[c.probe].name != probe) continue;
                scored_comparison& s = record.scores[i];
                s.m = static_cast<std::int8_t>(m);
                s.reference_score = static_cast<std::int16_t>(reference);
                s.probe_quality = static_cast<std::uint8_t>(quality);
                return;
            }
            FAIL() << enrol << " " << probe;
        };
        set("a_1.png", "a_2.png", 20, 700, 90);
        set("a_1.png", "a_3.png", 60, 900, 40);
        set("a_1.png", "a_5.png", 55, 800, 60);
        set("a_1.png", "b_3.png", 50, 400, 10);
        for (std::size_t i = 0; i < record.plan.comparisons.size(); ++i)
            if (record.plan.images[record.plan.comparisons[i].probe].name == "a_4.png") {
                record.scores[i].probe_capture = capture_state::no_finger;
                record.scores[i].m = -1;
            }
    }
    // The genuine sequences of finger a, in the order of their first probe.
    std::vector<gated_sequence> genuine_a(int captures, const std::string& rule) const {
        std::vector<gated_sequence> out;
        for (const gated_sequence& s : gate_sequences(record.plan, record.scores, captures, 2, parse_capture_rule(rule)))
            if (s.kind == role::genuine && record.plan.images[s.enrol_image].finger == "a") out.push_back(s);
        return out;
    }
};

}  // namespace

TEST(CaptureGating, EachTrySendsTheRulesBestOfTheNextUnusedCaptures) {
    const hand_made h;
    struct case_ {
        const char* rule;
        std::vector<std::vector<int>> m, taken;  // per first probe a_2..a_5
    };
    // Two captures a try: a refused a_4 is passed over and the next capture
    // fills its place; the window wraps round once and no capture comes twice.
    const case_ cases[] = {
        {"reference", {{60, 55}, {60, 20}, {55, 60}, {55, 60}}, {{2, 4}, {3, 4}, {3, 4}, {2, 4}}},
        {"quality", {{20, 55}, {55, 20}, {20, 60}, {20, 60}}, {{2, 4}, {3, 4}, {3, 4}, {2, 4}}},
        {"card", {{60, 55}, {60, 20}, {55, 60}, {55, 60}}, {{2, 4}, {3, 4}, {3, 4}, {2, 4}}},
        {"0:0:0", {{20, 55}, {60, 20}, {55, 60}, {55, 60}}, {{2, 4}, {3, 4}, {3, 4}, {2, 4}}},  // ties: the earlier
    };
    for (const case_& c : cases) {
        const std::vector<gated_sequence> got = h.genuine_a(2, c.rule);
        ASSERT_EQ(got.size(), 4u) << c.rule;
        for (std::size_t s = 0; s < 4; ++s) {
            EXPECT_EQ(got[s].m, c.m[s]) << c.rule << ", first probe a_" << s + 2;
            EXPECT_EQ(got[s].captures_taken, c.taken[s]) << c.rule << ", first probe a_" << s + 2;
        }
    }
    // One capture a try: the refused capture costs no try.
    EXPECT_EQ(h.genuine_a(1, "reference")[1].m, (std::vector<int>{60, 55}));
    EXPECT_EQ(h.genuine_a(1, "reference")[1].captures_taken, (std::vector<int>{1, 3}));
}

TEST(CaptureGating, NothingToSendCostsNoTry) {
    hand_made h;
    for (std::size_t i = 0; i < h.record.plan.comparisons.size(); ++i) {
        const std::string probe = h.record.plan.images[h.record.plan.comparisons[i].probe].name;
        if (probe == "a_2.png" || probe == "a_3.png") h.record.scores[i].empty_data = true;
    }
    // From a_2: the first group sends nothing; a_4 is refused, a_5 is sent.
    const gated_sequence s = h.genuine_a(2, "reference")[0];
    EXPECT_EQ(s.m, (std::vector<int>{55}));
    EXPECT_EQ(s.captures_taken, (std::vector<int>{4}));
}

TEST(CaptureGating, RatesSpendAndTheLimitAtEveryPoint) {
    hand_made h;
    gating_options o;
    o.captures = 2;
    o.rules = {parse_capture_rule("quality")};
    const std::vector<gated_point> points = gated_points(h.record, o);
    // quality and the limit added, 1..2 captures x 1..2 tries.
    ASSERT_EQ(points.size(), 8u);
    const auto at = [&](const std::string& rule, int c, int n) -> const gated_level& {
        for (const gated_point& p : points)
            if (p.rule == rule && p.captures == c && p.attempts == n) return p.levels[0];
        throw std::runtime_error("no point");
    };
    // Quality, two a try, one try: only the sequence from a_3 sends a_5 (55).
    // Finger b's own sequences all stay at 10.
    const gated_level& q21 = at("quality", 2, 1);
    EXPECT_EQ(q21.fnmr.count, 3u + 4u);
    EXPECT_EQ(q21.fnmr.of, 8u);
    EXPECT_EQ(q21.fmr.count, 0u);
    EXPECT_DOUBLE_EQ(q21.captures_per_success, 3.0);
    EXPECT_DOUBLE_EQ(q21.tries_per_success, 1.0);
    // Two tries: every sequence of a matches, two of them at the second try.
    const gated_level& q22 = at("quality", 2, 2);
    EXPECT_EQ(q22.fnmr.count, 4u);
    EXPECT_DOUBLE_EQ(q22.captures_per_success, (4 + 3 + 4 + 4) / 4.0);
    EXPECT_DOUBLE_EQ(q22.tries_per_success, (2 + 1 + 2 + 2) / 4.0);
    // The limit sends the impostor capture at 50 whenever it shares a try.
    EXPECT_EQ(at("card", 2, 1).fnmr.count, 4u);
    EXPECT_GT(at("card", 2, 2).fmr.count, 0u);
    EXPECT_EQ(at("quality", 2, 2).fmr.count, 0u);
}

TEST(CaptureGating, RulesAndPlansThatAreRefused) {
    EXPECT_EQ(parse_capture_rule("3:-2:40").rule.quality_weight, -2);
    for (const char* bad : {"", "fast", "1:2", "1:x:3", "1:2:3:4", "1:2:99999"})
        EXPECT_THROW(parse_capture_rule(bad), evaluation_error) << bad;
    const hand_made h;
    EXPECT_THROW(check_capture_plan(h.record.plan, 5), evaluation_error) << "four probes a finger";
    EXPECT_NO_THROW(check_capture_plan(h.record.plan, 4));
    const evaluation_plan fvc = plan_evaluation(parse_protocol("fvc"), h.record.plan.images);
    EXPECT_THROW(check_capture_plan(fvc, 1), evaluation_error);
}

TEST(CaptureChoice, BestRankTheEarlierOnTiesAndNeverOneThatSendsNothing) {
    const auto figure = [](int present, int reference, int quality, int length) {
        qv::capture_figure f;
        f.present = present;
        f.reference_score = reference;
        f.quality = quality;
        f.data_length = length;
        return f;
    };
    struct case_ {
        std::vector<qv::capture_figure> figures;
        std::size_t chosen;
    };
    const case_ cases[] = {
        {{figure(1, 800, 10, 600), figure(1, 900, 10, 600), figure(1, 850, 90, 600)}, 1},
        {{figure(1, 900, 10, 600), figure(1, 900, 90, 600)}, 0},
        {{figure(0, 990, 90, 0), figure(1, 990, 10, 0), figure(1, 760, 10, 600)}, 2},
        {{figure(0, -1, 0, 0), figure(1, 700, 50, 0)}, 2},
        {{}, 0},
    };
    for (const case_& c : cases) EXPECT_EQ(best_capture(c.figures), c.chosen);
}

namespace {

class CaptureCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = std::make_unique<scratch_dir>();
        const double moves[][3] = {{0, 0, 0}, {6, -5, 3}, {-40, 30, 12}, {3, 8, 6}};
        for (int i = 0; i < 4; ++i) {
            synthetic_finger f;
            f.seed = 3;
            f.shift_x = moves[i][0];
            f.shift_y = moves[i][1];
            f.rotation = moves[i][2];
            tool_test::write_bytes(*dir / ("f_" + std::to_string(i + 1) + ".pgm"), encode_pgm(make_synthetic_finger(f)));
        }
        gray_image blank;
        blank.width = 300;
        blank.height = 360;
        blank.pixels.assign(300 * 360, 200);
        tool_test::write_bytes(*dir / "blank.pgm", encode_pgm(blank));
        ASSERT_EQ(run_tool(*dir, "enrol f_1.pgm -o e").status, 0);
    }
    static void TearDownTestSuite() { dir.reset(); }
    static std::unique_ptr<scratch_dir> dir;
};
std::unique_ptr<scratch_dir> CaptureCommands::dir;

}  // namespace

TEST_F(CaptureCommands, TheFigureSeesWhatTheExportSends) {
    const std::vector<std::uint8_t> header = tool_test::read_bytes(*dir / "e.hdr");
    for (const char* name : {"f_2.pgm", "f_3.pgm", "f_4.pgm", "blank.pgm"}) {
        const std::vector<std::uint8_t> file = tool_test::read_bytes(*dir / name);
        const gray_image image = read_image(file.data(), file.size());
        const qv::capture_figure f = capture_figure_of(image, header);
        const fingerprint_image record{static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height), 500, 500,
                                       0, 0, 0, image.pixels.data()};
        std::uint8_t* data = nullptr;
        std::int32_t length = 0;
        ASSERT_EQ(qv_image_to_verification_data(&record, header.data(), static_cast<std::int32_t>(header.size()), &data, &length),
                  QV_OK);
        qv_free_template(data);
        EXPECT_EQ(f.data_length, length) << name;
        EXPECT_EQ(f.present, std::string(name) == "blank.pgm" ? 0 : 1) << name;
        if (f.present) {
            EXPECT_GE(f.reference_score, 0) << name;
            EXPECT_EQ(f.windows > 0, f.reference_score >= 750) << name << ": windows cut exactly when the tile was found";
            EXPECT_LE(f.windows_inside, f.windows == 0 ? f.windows_inside : f.windows) << name;
        }
    }
}

TEST_F(CaptureCommands, VerifyBestSendsTheBestCaptureAndExplainShowsEachFigure) {
    const auto best = run_tool(*dir, "--json verify blank.pgm f_3.pgm f_2.pgm f_4.pgm --header e.hdr -o best.vd --best");
    ASSERT_EQ(best.status, 0) << best.err;
    // The chosen image's own data, byte for byte.
    const std::string chosen_key = "\"chosen\": true";
    ASSERT_NE(best.out.find(chosen_key), std::string::npos) << best.out;
    std::string chosen;
    for (const char* name : {"f_2.pgm", "f_3.pgm", "f_4.pgm"}) {
        ASSERT_EQ(run_tool(*dir, std::string("verify ") + name + " --header e.hdr -o one.vd").status, 0);
        if (tool_test::read_bytes(*dir / "one.vd") == tool_test::read_bytes(*dir / "best.vd")) chosen = name;
    }
    EXPECT_NE(best.out.find("\"image\": \"" + chosen + "\""), std::string::npos) << best.out;
    EXPECT_NE(best.out.find("\"reference_score\""), std::string::npos);
    const auto many = run_tool(*dir, "verify f_2.pgm f_3.pgm --header e.hdr -o x.vd");
    EXPECT_EQ(many.status, 2);
    EXPECT_NE(many.err.find("--best"), std::string::npos) << many.err;
    const auto explain = run_tool(*dir, "--json verify f_2.pgm --header e.hdr -o x.vd --explain");
    EXPECT_EQ(explain.status, 0);
    for (const char* key : {"\"reference_score\"", "\"reference_step\"", "\"windows\"", "\"windows_inside\"", "\"placement\"",
                            "\"quality\""})
        EXPECT_NE(explain.out.find(key), std::string::npos) << key;
    const auto none = run_tool(*dir, "verify blank.pgm blank.pgm --header e.hdr -o x.vd --best");
    EXPECT_EQ(none.status, 1) << "no capture gives anything to send";
}
