// The card's decision with its figures: exact T, P, m and thresholds on
// hand-made bytes of every form, the comparison told apart by the bytes
// alone, and the validation's trace agreeing with the validation.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/test_support.h"
#include "validate/card_decision.h"
#include "validate/validation_driver.h"
#include "validate/validation_explanation.h"
#include "interface/image_intake.h"
#include "verify/reference_tile_search.h"

using namespace qv;
using bytes = std::vector<std::uint8_t>;

namespace {

// Builds a tag-length-value element and picks the length form by size: 20 bytes give the single
// length byte 0x14, 200 bytes give 0x81 0xC8, and 576 bytes give 0x82 0x02 0x40. A value longer
// than 65535 bytes does not fit these forms.
bytes element(std::uint8_t tag, const bytes& value) {
    bytes e{tag};
    if (value.size() >= 256) e.push_back(0x82), e.push_back(static_cast<std::uint8_t>(value.size() >> 8));
    else if (value.size() >= 128) e.push_back(0x81);
    // The cast keeps the low eight bits, so after 0x82 this is the second length byte: for 576 =
    // 0x0240 the 0x02 was pushed before and 0x40 goes here.
    e.push_back(static_cast<std::uint8_t>(value.size()));
    e.insert(e.end(), value.begin(), value.end());
    return e;
}

// Joins the parts in the order given, so the caller decides the element order the card walks; an
// empty part adds nothing.
bytes cat(std::initializer_list<bytes> parts) {
    bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Ahead of the elements come 0x03 and the stored rate in four bytes, high byte first: 0x000346DC
// is 214748.
bytes tile_template(const bytes& inner) { return element(0xC6, cat({{0x03, 0x00, 0x03, 0x46, 0xDC}, inner})); }
// Data for the card has the 0x03 but no rate before its elements.
bytes card_data(const bytes& inner) { return element(0xC7, cat({{0x03}, inner})); }

// Eight tiles of ones, and windows of ones (similarity 576) or of zeros (0).
const bytes ones_tiles(576, 0xFF);
// Eight windows of 120 bytes, the first `full` of them ones, so `full` must lie between 0 and 8.
// Against ones_tiles, windows(4) gives the similarities 576 four times and then 0 four times.
bytes windows(int full) {
    bytes w(960, 0x00);
    std::fill(w.begin(), w.begin() + 120 * full, 0xFF);
    return w;
}

card_decision decide(const bytes& t, const bytes& d) {
    card_decision decision;
    decide_on_card(t.data(), static_cast<std::uint32_t>(t.size()), d.data(), static_cast<std::uint32_t>(d.size()), &decision);
    return decision;
}

}  // namespace

// The expected m is (tile weight x T + pair weight x P) / (sum of the weights), cut to a whole
// number. In the first case that is (1 x 100 + 3 x 50) / 4 = 62, and 62 against the threshold 60
// scores 51 + 2 = 53. An m equal to the threshold still matches, with 51.
TEST(CardDecision, TileFormFiguresAndScore) {
    struct case_ {
        const char* name;
        int full_windows;
        // An empty vector leaves the 0x01 element out altogether instead of adding one of length
        // 0. The missing P then counts as 0 while its weight stays in the divisor: (100 + 0) / 2 =
        // 50.
        bytes template_pairs, data_pairs;
        // Tile weight, pair weight and threshold, in that order.
        bytes parameters;
        std::uint32_t t, p, m;
        std::int32_t score;
        decision_reason reason;
    };
    // Pair streams 20 1 1 / 20 1 1 agree fully (P = 100); 20 / 27 differ
    // by 7 (P = 50).  The card walks the data's elements only while their
    // offset from the first byte stays within the outer length, so a
    // one-byte pair table after the windows is never reached.
    const case_ cases[] = {
        {"four full tiles, pairs off by 7, weights 1:3", 4, {20, 1, 1}, {27, 1, 1}, {1, 3, 60}, 100, 50, 62, 53,
         decision_reason::matched},
        {"two full tiles: the third best decides", 2, {20, 1, 1}, {20, 1, 1}, {1, 1, 50}, 0, 100, 50, 51, decision_reason::matched},
        {"m one below the threshold", 2, {20, 1, 1}, {20, 1, 1}, {1, 1, 51}, 0, 100, 50, 0, decision_reason::below_threshold},
        {"a last pair table of one byte lies past the walk", 4, {20}, {20}, {1, 1, 50}, 100, 0, 50, 51, decision_reason::matched},
        {"tiles alone", 8, {}, {}, {1, 1, 47}, 100, 0, 50, 54, decision_reason::matched},
        {"weights both 0", 8, {20}, {20}, {0, 0, 47}, 0, 0, 0, 0, decision_reason::no_weights},
    };
    for (const auto& k : cases) {
        bytes t_inner = element(0x00, ones_tiles), d_inner = element(0x00, windows(k.full_windows));
        if (!k.template_pairs.empty()) t_inner = cat({t_inner, element(0x01, k.template_pairs)});
        if (!k.data_pairs.empty()) d_inner = cat({d_inner, element(0x01, k.data_pairs)});
        t_inner = cat({t_inner, element(0x02, k.parameters)});
        // Whether the pair table is reached depends on its size. It starts at offset 4 + 1 + 4 +
        // 960 = 969 of the data. A table of three bytes makes the outer length 970, so the walk
        // gets there; a table of one byte makes it 968, and the walk stops before it.
        const card_decision d = decide(tile_template(t_inner), card_data(d_inner));
        EXPECT_EQ(d.kind, comparison_kind::tile) << k.name;
        EXPECT_EQ(d.reason, k.reason) << k.name;
        EXPECT_EQ(d.score, k.score) << k.name;
        // Weights that sum to 0 leave no divisor for m, so this case ends with an error code and
        // its T, P and m are not compared.
        if (k.reason == decision_reason::no_weights) {
            EXPECT_EQ(d.code, QV_ERR_NO_DATA) << k.name;
            continue;
        }
        EXPECT_EQ(d.code, QV_OK) << k.name;
        EXPECT_EQ(d.tile_score, k.t) << k.name;
        EXPECT_EQ(d.pair_score, k.p) << k.name;
        EXPECT_EQ(d.combined, k.m) << k.name;
        EXPECT_EQ(d.threshold, k.parameters[2]) << k.name;
        EXPECT_EQ(d.tile_count, 8u) << k.name;
        // A tile of 72 bytes holds 576 samples, so 576 is full agreement. Windows of zeros agree
        // with a tile of ones nowhere, whatever the shift.
        for (int i = 0; i < 8; ++i) EXPECT_EQ(d.similarity[i], i < k.full_windows ? 576u : 0u) << k.name << " tile " << i;
        // The score at the template's own threshold follows from m alone.
        EXPECT_EQ(tile_score_at_threshold(d.combined, d.threshold), d.score) << k.name;
    }
}

// The raw form has no tags: a 0x00, the number of tiles required, a two-byte threshold (0x01BE =
// 446), two more bytes and six tiles of 72 bytes, 438 in all. Its data is six windows of 120
// bytes.
TEST(CardDecision, RawFormCountsTilesAndFindsTheStrictestLevel) {
    bytes t = {0x00, 4, 0x01, 0xBE, 0x00, 0x00};  // at least 4 tiles at 446
    t.resize(438, 0);
    std::fill(t.begin() + 6, t.end(), 0xFF);
    bytes d(720, 0x00);
    std::fill(d.begin(), d.begin() + 480, 0xFF);  // windows 0..3 of ones
    card_decision r = decide(t, d);
    EXPECT_EQ(r.kind, comparison_kind::raw);
    EXPECT_EQ(r.code, QV_OK);
    // In this form `combined` holds the number of tiles that reach the threshold, not a weighted
    // mean.
    EXPECT_EQ(r.combined, 4u);
    EXPECT_EQ(r.threshold, 446u);
    EXPECT_EQ(r.raw_level, 7);
    // Integer division throughout: 2 x 7158 = 14316 goes 15 times into 214748, and 15 + 51 = 66.
    EXPECT_EQ(r.score, 214748 / (2 * 7158) + 51);  // 66
    EXPECT_EQ(r.reason, decision_reason::matched);
    // Four windows still match but five are now required, so the same data is refused and no level
    // is found.
    t[1] = 5;
    r = decide(t, d);
    EXPECT_EQ(r.score, 0);
    EXPECT_EQ(r.raw_level, -1);
    EXPECT_EQ(r.reason, decision_reason::too_few_tiles);
}

TEST(CardDecision, OrientationFormFigures) {
    // 50 blocks equal in angle and strength: A = (50 + 150) / 2, S = 50 + 75;
    // equal pair streams: P = 400 clamped to 255.  Weights 1, 1, 1: o = 85,
    // a = 33, s = 41, u = 9995, r = 99; threshold 50: score (99 - 50) / 2 + 51.
    const bytes angles(50, 0x10), strengths(50, 0x40);
    // The parameter element is longer here than in the tile form: five bytes, with the threshold
    // 50 last.
    const bytes t = tile_template(cat({element(0x01, {20}), element(0x02, {0, 1, 1, 1, 50}), element(0x03, angles),
                                       element(0x04, strengths)}));
    const bytes d = card_data(cat({element(0x01, {20}), element(0x03, angles), element(0x04, strengths)}));
    const card_decision o = decide(t, d);
    EXPECT_EQ(o.kind, comparison_kind::orientation);
    EXPECT_EQ(o.code, QV_OK);
    EXPECT_EQ(o.pair_score, 255u);
    EXPECT_EQ(o.angle_score, 100u);
    EXPECT_EQ(o.strength_score, 125u);
    // Each weighted figure is divided by the weight sum 3 and cut before squaring: 255 / 3 = 85,
    // 100 / 3 = 33, 125 / 3 = 41.
    EXPECT_EQ(o.weighted_pair, 85u);
    EXPECT_EQ(o.weighted_angle, 33u);
    EXPECT_EQ(o.weighted_strength, 41u);
    // 85 x 85 + 33 x 33 + 41 x 41 = 7225 + 1089 + 1681 = 9995. The root is just under 100 and is
    // cut to 99, not rounded.
    EXPECT_EQ(o.square_sum, 9995u);
    EXPECT_EQ(o.combined, 99u);
    EXPECT_EQ(o.threshold, 50u);
    EXPECT_EQ(o.score, 75);
    EXPECT_EQ(o.reason, decision_reason::matched);
}

TEST(CardDecision, TheBytesChooseTheComparison) {
    const bytes tile = tile_template(cat({element(0x00, ones_tiles), element(0x02, {1, 1, 47})}));
    bytes raw_data_like_a_tag(720, 0xFF);
    // A first byte equal to the data tag must not mislead the choice. The template here is of the
    // tile form, and the expected kind stays tile.
    raw_data_like_a_tag[0] = 0xC7;
    struct case_ {
        const char* name;
        bytes moc_template, data;
        comparison_kind kind;
    };
    const case_ cases[] = {
        {"raw template", bytes(438, 0x00), bytes(720, 0), comparison_kind::raw},
        {"tile data with windows and pairs", tile, card_data(cat({element(0x00, windows(8)), element(0x01, {20})})), comparison_kind::tile},
        {"tile data with neither element", tile, {0xC7, 0x01, 0x03}, comparison_kind::tile},
        {"orientation data", tile, card_data(cat({element(0x01, {}), element(0x03, {1}), element(0x04, {1})})),
         comparison_kind::orientation},
        {"orientation elements out of order", tile, card_data(cat({element(0x01, {}), element(0x04, {1}), element(0x03, {1})})),
         comparison_kind::tile},
        {"raw windows that begin with 0xC7", tile, raw_data_like_a_tag, comparison_kind::tile},
        {"unknown template form", bytes{0x01, 0, 0, 0, 0}, bytes{0xC7, 0x01, 0x03}, comparison_kind::none},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(card_comparison_kind(k.moc_template.data(), static_cast<std::uint32_t>(k.moc_template.size()), k.data.data(),
                                       static_cast<std::uint32_t>(k.data.size())),
                  k.kind)
            << k.name;
    }
    // A template whose first byte is neither 0x00 nor 0xC6 is refused as malformed, even with
    // well-formed data.
    const card_decision none = decide(bytes{0x01, 0, 0, 0, 0}, bytes{0xC7, 0x01, 0x03});
    EXPECT_EQ(none.code, QV_ERR_MALFORMED);
    EXPECT_EQ(none.reason, decision_reason::refused);
}

// On every pair of a few sample images: the trace's decision, chosen from
// the header, has the validation's code and score, and the bytes alone
// choose the same comparison.
TEST(CardDecision, ValidationTraceAgreesWithTheValidation) {
    QV_REQUIRE_SAMPLE_DATA();
    const auto paths = qv_test::sample_images("fvc2002-db1b");
    ASSERT_GE(paths.size(), 16u);
    std::vector<qv_test::gray_image> images;
    // Five images give 25 ordered pairs, each image with itself included.
    for (std::size_t i : {0u, 1u, 5u, 8u, 9u}) {
        qv_test::gray_image g;
        ASSERT_TRUE(qv_test::read_gray_tiff(paths[i], &g));
        images.push_back(g);
    }
    for (const auto& enrolled : images) {
        const fingerprint_image record = enrolled.record();
        std::uint8_t *header = nullptr, *moc_template = nullptr;
        std::int32_t hl = 0, tl = 0;
        ASSERT_EQ(qv_image_to_moc_template(&record, 214748, FORMAT_MOC_TILES, &header, &hl, &moc_template, &tl, nullptr), QV_OK);
        for (const auto& probe : images) {
            const fingerprint_image p = probe.record();
            // Set to -1, which no decision here is expected to give, so a score left unwritten
            // shows up in the comparisons.
            std::int32_t score = -1;
            ASSERT_EQ(qv_image_validate_moc_template(&p, header, hl, moc_template, tl, &score), QV_OK);
            feature_context* context = nullptr;
            // The explanation works on a context, not on the image record, so the probe is taken
            // in a second time. The context can go straight afterwards because the checks read
            // plain values from `e`.
            ASSERT_EQ(intake_image(&p, &context), QV_OK);
            validation_explanation e;
            explain_validation(context, header, hl, moc_template, tl, &e);
            destroy_context(&context);
            EXPECT_EQ(e.code, QV_OK);
            EXPECT_EQ(e.score, score);
            EXPECT_EQ(e.decision.score, score);
            EXPECT_EQ(e.decision.kind, comparison_kind::tile);
            // 47 is the match threshold of the level that the rate 214748 selects at enrolment.
            EXPECT_EQ(tile_score_at_threshold(e.decision.combined, 47), score);
            EXPECT_TRUE(e.searched);
            EXPECT_EQ(e.search_rotation, rotation_steps[e.search_step]);
            // The card, given only the bytes sent to it, decides the same.
            std::uint8_t* data = nullptr;
            std::int32_t dl = 0;
            // Building the data needs the header but not the template, which is handed to
            // decide_on_card alone.
            ASSERT_EQ(qv_image_to_verification_data(&p, header, hl, &data, &dl), QV_OK);
            card_decision d;
            decide_on_card(moc_template, static_cast<std::uint32_t>(tl), data, static_cast<std::uint32_t>(dl), &d);
            EXPECT_EQ(d.score, score);
            EXPECT_EQ(d.combined, e.decision.combined);
            qv_free_template(data);
        }
        qv_free_template(header);
        qv_free_template(moc_template);
    }
}
