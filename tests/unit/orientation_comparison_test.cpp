// The card's comparison for templates without tiles: pair, angle and
// strength scores, their weighted combination, and the element checks.
#include <gtest/gtest.h>

#include <memory>

#include "validate/orientation_agreement.h"
#include "validate/orientation_comparison.h"
#include "support/orientation_fixtures.h"

using namespace qv;
using qv_test::bytes;

namespace {

// Runs the comparison on exact-size heap copies, so that any read past
// either string's end is caught by the address sanitizer.
result compare(const bytes& moc_template, const bytes& data, std::int32_t* score) {
    // An empty string gets a one-byte block while the length passed on stays 0. Score is handed
    // through untouched, so a caller that sets it to -1 first can tell a written 0 from no write
    // at all.
    std::unique_ptr<std::uint8_t[]> t(new std::uint8_t[moc_template.size() + (moc_template.empty() ? 1 : 0)]);
    std::unique_ptr<std::uint8_t[]> d(new std::uint8_t[data.size() + (data.empty() ? 1 : 0)]);
    std::copy(moc_template.begin(), moc_template.end(), t.get());
    std::copy(data.begin(), data.end(), d.get());
    return compare_orientation_template(t.get(), static_cast<std::uint32_t>(moc_template.size()),
                                        d.get(), static_cast<std::uint32_t>(data.size()), score);
}

// The span points into the vector's own storage, so the vector must outlive it and must not be
// resized while it is in use.
byte_span span(const bytes& b) { return byte_span{b.data(), static_cast<std::uint32_t>(b.size())}; }

// Block i is index i in both arrays, and the scores pair it with index i of the other grid. Adding
// through one call keeps the two arrays aligned; a test that needs unequal lengths resizes an
// array itself.
struct grid {
    bytes angles, strengths;
    void add(std::uint8_t angle, std::uint8_t strength, std::size_t count = 1) {
        angles.insert(angles.end(), count, angle);
        strengths.insert(strengths.end(), count, strength);
    }
};

// Enrolled 150 blocks at angle 40, strength 100; verification agrees in
// angle everywhere, 45 strengths close and 105 in between: A 150, S 120.
void grid_a150_s120(grid* enrolled, grid* verification) {
    // All 150 angles agree, so A = (150 + 150) / 2 = 150. The 45 blocks with strength gap 0 count
    // as close; the other 105 have gap 14, which is neither close nor far, so S = 75 + 45 = 120.
    enrolled->add(40, 100, 150);
    verification->add(40, 100, 45);
    verification->add(40, 114, 105);
}

}  // namespace

// The rows pin down two formulas. Angle score: (agreeing - disagreeing + 150) / 2, where a
// difference up to 8 agrees. Strength score: 75 + close - far, counted only where the angles lie
// within 19, with a gap up to 11 close and from 17 far. Both are held to 0..255.
TEST(OrientationAgreement, ScoresOfCountedBlocks) {
    struct row {
        const char* what;
        grid enrolled, verification;
        std::uint32_t angle, strength;
    };
    std::vector<row> table;
    // With nothing counted both scores rest at their neutral value: (0 + 150) / 2 = 75 and 75 + 0
    // - 0.
    table.push_back({"no blocks", {}, {}, 75, 75});
    {
        // Ten agreeing blocks move the angle score by half as much as the strength score: 160 / 2
        // = 80 against 75 + 10 = 85.
        row r{"10 blocks agree exactly", {}, {}, 80, 85};
        r.enrolled.add(17, 200, 10);
        r.verification.add(17, 200, 10);
        table.push_back(r);
    }
    {
        // Before the clamp these are (400 + 150) / 2 = 275 and 75 + 400 = 475.
        row r{"400 blocks agree: both clamp", {}, {}, 255, 255};
        r.enrolled.add(3, 30, 400);
        r.verification.add(3, 30, 400);
        table.push_back(r);
    }
    {
        // The sums go negative before the clamp, (150 - 400) / 2 = -125 and 75 - 400 = -325, so a
        // calculation in unsigned numbers would wrap to a huge value and end at 255 instead of 0.
        row r{"400 blocks disagree in angle and are far: both clamp to 0", {}, {}, 0, 0};
        r.enrolled.add(0, 10, 400);
        r.verification.add(18, 200, 400);  // within 19 for strength, beyond 8 for angle
        table.push_back(r);
    }
    {
        // Angles wrap at 256: from 250 to 4 is 10 steps, not 246. That is one disagreement, 149 /
        // 2 = 74, while the equal strengths still count as close.
        row r{"250 against 4 differ by 10 (still within the strength window)", {}, {}, 74, 76};
        r.enrolled.add(250, 50);
        r.verification.add(4, 50);
        table.push_back(r);
    }
    {
        // The last difference that still agrees, reached across the wrap: 151 / 2 = 75 after
        // truncation. The angle score alone looks like "no blocks"; a disagreement would give 74.
        row r{"252 against 4 differ by 8", {}, {}, 75, 76};
        r.enrolled.add(252, 50);
        r.verification.add(4, 50);
        table.push_back(r);
    }
    {
        // One block has no enrolled strength and the other no verification strength. Both have
        // equal angles, so counting either of them would raise the strength score above 75.
        row r{"a zero strength on either side leaves the block out", {}, {}, 75, 75};
        r.enrolled.add(10, 0);
        r.verification.add(10, 50);
        r.enrolled.add(10, 50);
        r.verification.add(10, 0);
        table.push_back(r);
    }
    {
        // Angle window of the strength score: 19 in, 20 out (both disagree
        // in angle).  Strength gaps: 11 close, 12 and 16 neither, 17 far.
        row r{"strength windows", {}, {}, 0, 0};
        r.enrolled.add(100, 50);
        r.verification.add(119, 50);  // d = -19: close
        r.enrolled.add(100, 50);
        r.verification.add(80, 50);  // d = 20: not counted
        // These four enrolled blocks pair with the next four verification entries in order, all at
        // the same angle, so only the strength gap differs between them.
        r.enrolled.add(7, 50, 4);
        r.verification.add(7, 61);  // 11: close
        r.verification.add(7, 62);  // 12: neither
        r.verification.add(7, 66);  // 16: neither
        r.verification.add(7, 67);  // 17: far
        // Four blocks agree and the two at 100 disagree, giving 76. Two gaps are close (the block
        // at 119 and gap 11) and one is far, also giving 76.
        r.angle = (4 - 2 + 150) / 2;
        r.strength = 75 + 2 - 1;
        table.push_back(r);
    }
    {
        // (1 - 2 + 150) / 2 rounds toward zero.
        row r{"odd difference", {}, {}, 74, 75};
        r.enrolled.add(0, 9);
        r.verification.add(0, 50);  // agrees, gap 41: far
        r.enrolled.add(0, 50, 2);
        r.verification.add(100, 50, 2);
        // Only the first block reaches the strength score; the other two differ by 100 in angle
        // and are left out despite equal strengths. This replaces the 75 set when the row was
        // built.
        r.strength = 74;
        table.push_back(r);
    }
    for (const row& r : table) {
        // The block count comes from the enrolled grid and is passed separately from the spans,
        // which may be shorter than it.
        const auto n = static_cast<std::uint32_t>(r.enrolled.angles.size());
        EXPECT_EQ(angle_agreement(n, span(r.enrolled.angles), span(r.enrolled.strengths),
                                  span(r.verification.angles), span(r.verification.strengths)),
                  r.angle)
            << r.what;
        EXPECT_EQ(strength_agreement(n, span(r.enrolled.angles), span(r.enrolled.strengths),
                                     span(r.verification.angles), span(r.verification.strengths)),
                  r.strength)
            << r.what;
    }
}

// Only blocks 0 and 1 have all four values. The other 18 read as strength 0 and drop out rather
// than count as disagreeing, so the scores are (2 + 150) / 2 = 76 and 75 + 2 = 77.
TEST(OrientationAgreement, PositionsPastAnArrayCountAsZero) {
    grid enrolled, verification;
    enrolled.add(5, 40, 20);
    verification.add(5, 40, 4);
    verification.strengths.resize(2);  // blocks 2.. have no verification strength
    EXPECT_EQ(angle_agreement(20, span(enrolled.angles), span(enrolled.strengths),
                              span(verification.angles), span(verification.strengths)),
              76u);
    EXPECT_EQ(strength_agreement(20, span(enrolled.angles), span(enrolled.strengths),
                                 span(verification.angles), span(verification.strengths)),
              77u);
}

TEST(OrientationComparison, WeightedCombinationExamples) {
    // Template 20 20 against 26 27: sum 3 over 3 cells, P 100.  Template
    // 20 40 60 80 against 27 48 90 99: sum 1 over 5 cells, P 20.
    const bytes pairs_t100{20, 20}, pairs_v100{26, 27};
    // The pair score is the sum times 100 over the number of cells: 3 x 100 / 3 = 100 and 1 x 100
    // / 5 = 20.
    const bytes pairs_t20{20, 40, 60, 80}, pairs_v20{27, 48, 90, 99};
    grid e150, v150;
    grid_a150_s120(&e150, &v150);
    // A 80, S 75: 10 blocks agree in angle, strengths 12..16 apart.
    grid e80, v80;
    // The gap of 14 is neither close nor far, so the strength score stays at 75 while the angle
    // score is 160 / 2 = 80.
    e80.add(9, 50, 10);
    v80.add(9, 64, 10);

    // The strings and grids are held by reference, so they must outlive the table.
    struct row {
        const char* what;
        const bytes &tp, &vp;
        const grid &e, &v;
        // Byte 0 carries no weight; bytes 1 to 3 weigh the pair, angle and strength scores, and
        // byte 4 is the threshold.
        std::array<std::uint8_t, 5> parameters;
        std::int32_t score;
    };
    // With all weights 1, r is the root of the summed squares over the weight sum: sqrt(10000 +
    // 22500 + 14400) / 3 = 72. A match scores 51 + (r - threshold) / 2, at most 100, so 51 + 22 /
    // 2 = 62. Below the threshold the score is 0: the second row reaches only sqrt(400 + 6400 +
    // 5625) / 3 = 37 against 60.
    const row table[] = {
        {"P 100 A 150 S 120, threshold 50: r 72", pairs_t100, pairs_v100, e150, v150, {0, 1, 1, 1, 50}, 62},
        {"P 20 A 80 S 75, threshold 60: below", pairs_t20, pairs_v20, e80, v80, {0, 1, 1, 1, 60}, 0},
        {"u equal to t squared matches", pairs_t20, pairs_v20, e150, v150, {0, 0, 1, 0, 150}, 51},
        {"one below", pairs_t20, pairs_v20, e150, v150, {0, 0, 1, 0, 151}, 0},
        {"clamped at 100", pairs_t20, pairs_v20, e150, v150, {0, 0, 1, 0, 0}, 100},
        {"byte 0 is not a weight", pairs_t100, pairs_v100, e150, v150, {9, 1, 1, 1, 50}, 62},
    };
    for (const row& r : table) {
        std::int32_t score = -1;
        EXPECT_EQ(compare(qv_test::orientation_template(r.tp, r.parameters, r.e.angles, r.e.strengths),
                          qv_test::orientation_verification_data(r.vp, r.v.angles, r.v.strengths),
                          &score),
                  QV_OK)
            << r.what;
        EXPECT_EQ(score, r.score) << r.what;
    }
}

TEST(OrientationComparison, PairScoreIsClampedAt255NotAt100) {
    // Four identical filled cells: sum 32 over 5 cells, 640 before the clamp.
    const bytes pairs{20, 40, 60, 80};
    // Empty grids are enough here because the angle and strength weights are 0.
    std::int32_t score = -1;
    // Only the pair score weighs: r = 255, threshold 100 -> 77 + 51 = 128 -> 100;
    // with threshold 200: (255 - 200) / 2 + 51 = 78 (a clamp at 100 would fail).
    EXPECT_EQ(compare(qv_test::orientation_template(pairs, {0, 1, 0, 0, 200}, {}, {}),
                      qv_test::orientation_verification_data(pairs, {}, {}), &score),
              QV_OK);
    EXPECT_EQ(score, 78);
}

TEST(OrientationComparison, ShortParameterElementCountsMissingBytesAsZero) {
    grid e, v;
    grid_a150_s120(&e, &v);
    // Built by hand because the parameter element must hold three bytes instead of five: the
    // missing strength weight and threshold then read as 0.
    bytes t = qv_test::tlv(0xC6, [&] {
        bytes value{0x03, 0, 0, 0, 0};
        for (const bytes& el : {qv_test::tlv(0x01, {}), qv_test::tlv(0x02, {0, 0, 1}),
                                qv_test::tlv(0x03, e.angles), qv_test::tlv(0x04, e.strengths)})
            value.insert(value.end(), el.begin(), el.end());
        return value;
    }());
    std::int32_t score = -1;
    // Angle weight alone, threshold 0: r = 150, score min(100, 75 + 51).
    EXPECT_EQ(compare(t, qv_test::orientation_verification_data({}, v.angles, v.strengths), &score),
              QV_OK);
    EXPECT_EQ(score, 100);
}

// Each row spoils one thing in an otherwise good pair of strings, so its code belongs to that one
// check. The score starts at -1, which shows that a refusal writes 0 and does not just leave the
// value alone.
TEST(OrientationComparison, RefusalsLeaveTheScoreZero) {
    grid e, v;
    grid_a150_s120(&e, &v);
    const bytes good_t = qv_test::orientation_template({20}, {0, 1, 1, 1, 10}, e.angles, e.strengths);
    const bytes good_v = qv_test::orientation_verification_data({20}, v.angles, v.strengths);
    // Takes the string by value, so the good strings stay intact for the other rows.
    auto with = [](bytes b, std::size_t at, std::uint8_t value) {
        b[at] = value;
        return b;
    };
    // Both strings are longer than 255 bytes: tag, 82, two length bytes.
    ASSERT_EQ(good_t[1], 0x82);
    // These two assertions protect the rows that overwrite index 4: only with a four-byte header
    // is that the form byte.
    ASSERT_EQ(good_v[1], 0x82);
    // Parameters come before pairs here. The order of elements is fixed, so this is malformed
    // although every element is present and well formed.
    const bytes swapped_t = qv_test::tlv(
        0xC6, qv_test::concat({{0x03, 0, 0, 0, 0}, qv_test::tlv(0x02, {0, 1, 1, 1, 10}), qv_test::tlv(0x01, {20}),
                               qv_test::tlv(0x03, e.angles), qv_test::tlv(0x04, e.strengths)}));
    const bytes swapped_v = qv_test::tlv(
        0xC7, qv_test::concat({{0x03}, qv_test::tlv(0x01, {20}), qv_test::tlv(0x04, v.strengths),
                               qv_test::tlv(0x03, v.angles)}));
    // Ends after the angles. A missing last element is reported as a bad argument, unlike a
    // misplaced one.
    const bytes three_t = qv_test::tlv(
        0xC6, qv_test::concat({{0x03, 0, 0, 0, 0}, qv_test::tlv(0x01, {20}), qv_test::tlv(0x02, {0, 1, 1, 1, 10}),
                               qv_test::tlv(0x03, e.angles)}));
    struct row {
        const char* what;
        bytes t, v;
        result code;
    };
    // An empty value has no form byte and is refused as an unsupported form, while a value holding
    // only the right form byte passes that check and fails on what should follow. In the
    // zero-weight row byte 0 is 7, which must not rescue the sum.
    const row table[] = {
        {"template tag C5", with(good_t, 0, 0xC5), good_v, QV_ERR_BAD_ARGUMENT},
        {"verification tag C6", good_t, with(good_v, 0, 0xC6), QV_ERR_BAD_ARGUMENT},
        {"template form byte 02", with(good_t, 4, 0x02), good_v, QV_ERR_UNSUPPORTED},
        {"verification form byte 04", good_t, with(good_v, 4, 0x04), QV_ERR_UNSUPPORTED},
        {"empty template value", {0xC6, 0x00}, good_v, QV_ERR_UNSUPPORTED},
        {"empty verification value", good_t, {0xC7, 0x00}, QV_ERR_UNSUPPORTED},
        {"template value of the form byte only", {0xC6, 0x01, 0x03}, good_v, QV_ERR_BAD_ARGUMENT},
        {"template elements out of order", swapped_t, good_v, QV_ERR_MALFORMED},
        {"verification elements out of order", good_t, swapped_v, QV_ERR_MALFORMED},
        {"template without strengths", three_t, good_v, QV_ERR_BAD_ARGUMENT},
        {"weights sum to 0", qv_test::orientation_template({20}, {7, 0, 0, 0, 0}, e.angles, e.strengths),
         good_v, QV_ERR_NO_DATA},
        {"empty template", {}, good_v, QV_ERR_BAD_ARGUMENT},
        {"empty verification data", good_t, {}, QV_ERR_BAD_ARGUMENT},
    };
    for (const row& r : table) {
        std::int32_t score = -1;
        EXPECT_EQ(compare(r.t, r.v, &score), r.code) << r.what;
        EXPECT_EQ(score, 0) << r.what;
    }
    // The unspoiled pair must match, or the refusals above would prove nothing. Angle and strength
    // alone give sqrt(22500 + 14400) / 3 = 64 against threshold 10, and the pair score can only
    // raise that.
    std::int32_t score = -1;
    EXPECT_EQ(compare(good_t, good_v, &score), QV_OK);
    EXPECT_GT(score, 50);
}

TEST(OrientationComparison, TruncatedOrMalformedStringsAreRefusedWithoutReadingOutside) {
    grid e, v;
    grid_a150_s120(&e, &v);
    const bytes good_t =
        qv_test::orientation_template({20, 3, 40}, {0, 1, 1, 1, 10}, e.angles, e.strengths);
    const bytes good_v = qv_test::orientation_verification_data({22, 2, 41}, v.angles, v.strengths);
    // Every proper prefix cuts the outer element.
    for (std::size_t n = 0; n < good_t.size(); ++n) {
        std::int32_t score = -1;
        const result r = compare(bytes(good_t.begin(), good_t.begin() + n), good_v, &score);
        EXPECT_TRUE(r == QV_ERR_MALFORMED || r == QV_ERR_BAD_ARGUMENT) << n << ": " << r;
        EXPECT_EQ(score, 0);
    }
    // The same cuts on the verification side, with the template whole. Either code is accepted,
    // since length 0 is a bad argument and not malformed.
    for (std::size_t n = 0; n < good_v.size(); ++n) {
        std::int32_t score = -1;
        const result r = compare(good_t, bytes(good_v.begin(), good_v.begin() + n), &score);
        EXPECT_TRUE(r == QV_ERR_MALFORMED || r == QV_ERR_BAD_ARGUMENT) << n << ": " << r;
        EXPECT_EQ(score, 0);
    }
    // Every byte replaced by values that matter to the reader (length
    // forms, tags): whatever the outcome, nothing is read outside and a
    // score is 0 or a match score.
    const std::uint8_t probes[] = {0x00, 0x01, 0x1F, 0x7F, 0x80, 0x81, 0x82, 0x83, 0x84, 0xFF};
    // One byte is changed at a time and the other string stays good, so each run tests one reader
    // against one damaged place.
    for (int which = 0; which < 2; ++which) {
        const bytes& base = which == 0 ? good_t : good_v;
        for (std::size_t at = 0; at < base.size(); ++at) {
            for (std::uint8_t p : probes) {
                bytes mutated = base;
                mutated[at] = p;
                std::int32_t score = -1;
                const result r = which == 0 ? compare(mutated, good_v, &score)
                                            : compare(good_t, mutated, &score);
                // Success is allowed, because a probe may equal the byte it replaces or land on a
                // plain value such as an angle.
                if (r != QV_OK) {
                    EXPECT_EQ(score, 0);
                } else {
                    // Scores 1 to 50 cannot occur: a match starts at 51 when r equals the
                    // threshold, and anything less is 0.
                    EXPECT_TRUE(score == 0 || (score >= 51 && score <= 100));
                }
            }
        }
    }
}
