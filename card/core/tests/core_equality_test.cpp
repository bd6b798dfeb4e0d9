// The card core against the library's card comparison: the same code,
// score and kind of comparison on every pair, valid or not.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "card_core.h"
#include "comparison_pairs.h"
#include "support/test_support.h"

namespace {

using card_core_test::bytes;
using card_core_test::comparison_pair;
using card_core_test::core_decision;
using card_core_test::decision;
using card_core_test::library_decision;

// Expects equal decisions on every pair and returns the library's.
std::vector<decision> expect_equal_decisions(const std::vector<comparison_pair>& pairs) {
    std::vector<decision> decisions;
    std::size_t differing = 0;
    for (const comparison_pair& p : pairs) {
        const decision library = library_decision(p.moc_template, p.data);
        const decision core = core_decision(p.moc_template, p.data);
        if (!(core == library) && ++differing <= 20)
            ADD_FAILURE() << p.name << ": library " << describe(library) << ", core " << describe(core);
        decisions.push_back(library);
    }
    EXPECT_EQ(differing, 0u) << "of " << pairs.size() << " pairs";
    return decisions;
}

// The pairs of an image set reach matches and non-matches on every path,
// so that equality covers both sides of every threshold.
void expect_every_outcome(const std::vector<decision>& decisions) {
    std::map<std::int32_t, std::set<bool>> outcomes;
    for (const decision& d : decisions)
        if (d.code == CARD_CORE_OK) outcomes[d.kind].insert(d.score > 0);
    for (const std::int32_t kind : {CARD_CORE_KIND_TILE, CARD_CORE_KIND_RAW, CARD_CORE_KIND_ORIENTATION})
        EXPECT_EQ(outcomes[kind].size(), 2u) << "kind " << kind << " lacks a match or a non-match";
}

TEST(CardCoreEquality, GeneratedSetOnEveryPathAndLevel) {
    const std::vector<comparison_pair> pairs = card_core_test::image_set_pairs(qv_test::generated_set(), true);
    ASSERT_GT(pairs.size(), 1000u);
    expect_every_outcome(expect_equal_decisions(pairs));
}

TEST(CardCoreEquality, SampleSetsOnEveryPathAndLevel) {
    QV_REQUIRE_SAMPLE_DATA();
    for (const char* name : qv_test::SAMPLE_SETS) {
        SCOPED_TRACE(name);
        qv_test::image_set set;
        ASSERT_TRUE(qv_test::sample_set(name, &set));
        expect_every_outcome(expect_equal_decisions(card_core_test::image_set_pairs(set, false)));
    }
}

TEST(CardCoreEquality, MalformedStringsGiveTheSameRefusals) {
    const std::vector<decision> decisions = expect_equal_decisions(card_core_test::malformed_pairs());
    // Every refusal that either reader can give is among them.
    std::set<std::int32_t> codes;
    for (const decision& d : decisions) codes.insert(d.code);
    for (const std::int32_t code : {CARD_CORE_OK, CARD_CORE_WRONG_SIZE, CARD_CORE_NO_DATA, CARD_CORE_MALFORMED,
                                    CARD_CORE_WRONG_PREFIX, CARD_CORE_UNSUPPORTED, CARD_CORE_BAD_ARGUMENT})
        EXPECT_EQ(codes.count(code), 1u) << "no pair gives code " << code;
}

// Small strings whose scores are worked out by hand: eight tiles that
// agree with their windows everywhere (T = 100) and pair tables.
bytes tile_template(std::uint8_t tile_weight, std::uint8_t pair_weight, std::uint8_t threshold, const bytes& pairs) {
    return qv_test::tlv(0xC6, qv_test::concat({{0x03, 0, 0, 0, 0},
                                               qv_test::tlv(0x00, bytes(576, 0x00)),
                                               qv_test::tlv(0x01, pairs),
                                               qv_test::tlv(0x02, {tile_weight, pair_weight, threshold})}));
}
bytes tile_data(const bytes& pairs) {
    return qv_test::tlv(0xC7, qv_test::concat({{0x03}, qv_test::tlv(0x00, bytes(960, 0x00)), qv_test::tlv(0x01, pairs)}));
}

TEST(CardCoreEquality, WorkedExamples) {
    struct example {
        const char* name;
        bytes moc_template, data;
        std::int32_t code, score;
    };
    // Pairs {10, 2, 12} against {13, 2, 20}: cells 10/13 agree by 5,
    // 12/20 by 0; 3 cells, P = 5 * 100 / 3 = 166, limited to 100.
    const bytes agreeing_pairs{10, 2, 12}, data_pairs{13, 2, 20};
    bytes raw(438, 0x00);
    raw[1] = 6;     // all six tiles
    raw[2] = 0x01;  // own threshold 475: every level tried, strictest first
    raw[3] = 0xDB;
    const example examples[] = {
        // m = 100, threshold 50: margin 51, score limited to 100.
        {"tiles only, threshold 50", tile_template(1, 0, 50, {}), tile_data({}), CARD_CORE_OK, 100},
        // m = 100, threshold 90: margin 11, score 61.
        {"tiles only, threshold 90", tile_template(1, 0, 90, {}), tile_data({}), CARD_CORE_OK, 61},
        // m = (100 + 100) / 2, threshold 100: margin 1, score 51.
        {"tiles and pairs", tile_template(1, 1, 100, agreeing_pairs), tile_data(data_pairs), CARD_CORE_OK, 51},
        // Template pairs alone weigh nothing without data pairs: m = 50.
        {"pairs missing from the data", tile_template(1, 1, 51, agreeing_pairs), tile_data({}), CARD_CORE_OK, 0},
        {"weights 0", tile_template(0, 0, 1, {}), tile_data({}), CARD_CORE_NO_DATA, 0},
        // Level 7 passed at the template's own bound: 7158 / 14316 + 51.
        {"raw, every tile agrees", raw, bytes(720, 0x00), CARD_CORE_OK, 51},
        {"raw, data one short", raw, bytes(719, 0x00), CARD_CORE_WRONG_SIZE, 0},
        // The raw sizes are read modulo 65536, as the card's 16-bit lengths.
        {"raw, data 65536 longer", raw, bytes(720 + 65536, 0x00), CARD_CORE_OK, 51},
        {"tile template of 65536 bytes", qv_test::concat({tile_template(1, 0, 50, {}), bytes(65536 - 596, 0)}),
         tile_data({}), CARD_CORE_BAD_ARGUMENT, 0},
    };
    for (const example& e : examples) {
        SCOPED_TRACE(e.name);
        const decision core = core_decision(e.moc_template, e.data);
        EXPECT_EQ(core.code, e.code);
        EXPECT_EQ(core.score, e.score);
        EXPECT_EQ(core, library_decision(e.moc_template, e.data));
    }
}

TEST(CardCoreEquality, NullInputsAreRefusedAlike) {
    const bytes t = tile_template(1, 0, 50, {});
    const bytes d = tile_data({});
    card_core_decision core{};
    EXPECT_EQ(card_core_compare(nullptr, 596, d.data(), 964, &core), CARD_CORE_MALFORMED);
    EXPECT_EQ(card_core_compare(t.data(), 596, nullptr, 964, &core), CARD_CORE_BAD_ARGUMENT);
    EXPECT_EQ(core.score, 0);
    EXPECT_EQ(core.kind, CARD_CORE_KIND_TILE);
    EXPECT_EQ(core_decision(t, {}), library_decision(t, {}));
    EXPECT_EQ(core_decision({}, d), library_decision({}, d));
    EXPECT_EQ(card_core_compare(t.data(), 596, d.data(), 964, nullptr), CARD_CORE_BAD_ARGUMENT);
}

}  // namespace
