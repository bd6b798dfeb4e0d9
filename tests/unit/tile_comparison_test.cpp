// The card's tile comparison run on the host: tile similarity, pair
// streams, the decision of TLV and raw templates, and refusal of malformed
// bytes without reading outside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "support/card_bytes.h"
#include "support/test_support.h"
#include "validate/card_decision.h"
#include "validate/pair_streams.h"
#include "validate/tile_comparison.h"

using namespace qv;
using qv_test::bytes;
using qv_test::concat;
using qv_test::tlv;

namespace {

// A window whose similarity with an all-zero tile is exactly k (176..576):
// 576 - k set samples inside the 20 x 20 region that every one of the 25
// placements covers (rows 5..24, samples 6..25).
bytes window_with_similarity(std::uint32_t k) {
    // A window is 30 rows of 4 bytes, so 32 samples a row with the first in the top bit. For k =
    // 560 the loop sets 16 samples, row 5, samples 6 to 21: n = 0 gives byte 20, mask 0x02. The
    // region holds 400 samples, which is where the lower bound 576 - 400 = 176 comes from; above
    // 576 the unsigned difference would wrap and the loop would run past the buffer.
    bytes w(120, 0);
    for (std::uint32_t n = 0; n < 576 - k; ++n) {
        const std::uint32_t row = 5 + n / 20, sample = 6 + n % 20;
        w[4 * row + sample / 8] |= static_cast<std::uint8_t>(0x80 >> (sample % 8));
    }
    return w;
}

// Joins the windows in the given order, 120 bytes each: eight make the 960 bytes of a window
// element, six the 720 bytes of raw data.
bytes windows_with(std::initializer_list<std::uint32_t> similarities) {
    bytes all;
    for (std::uint32_t s : similarities) {
        const bytes w = window_with_similarity(s);
        all.insert(all.end(), w.begin(), w.end());
    }
    return all;
}

// Outer element C6 with five fixed bytes before the inner elements. The first, 03, is the form
// byte that one of the malformed cases changes; offsets in those cases count all five.
bytes tile_template(const bytes& inner) {
    return tlv(0xC6, concat({{0x03, 0x00, 0x03, 0x46, 0xDC}, inner}));
}
bytes tile_data(const bytes& inner) { return tlv(0xC7, concat({{0x03}, inner})); }

// Eight tiles of 72 bytes, 24 rows of 24 samples. With every tile zero, a window's similarity is
// simply the number the window was built for.
const bytes zero_tiles(576, 0);

// Heap copy of exactly the given size, so that ASan sees any overread.
struct exact_copy {
    // An empty input still gets a one-byte allocation with size 0, so the callee sees a valid
    // pointer. The copy is skipped then, since data() of an empty vector may be null and memcpy
    // needs valid pointers even for no bytes.
    explicit exact_copy(const bytes& b) : size(static_cast<std::uint32_t>(b.size())), data(new std::uint8_t[b.size() ? b.size() : 1]) {
        if (!b.empty()) std::memcpy(data.get(), b.data(), b.size());
    }
    std::uint32_t size;
    std::unique_ptr<std::uint8_t[]> data;
};

result decide(const bytes& moc_template, const bytes& data, std::uint32_t* decision) {
    exact_copy t(moc_template), d(data);
    return compare_tiles(t.data.get(), t.size, d.data.get(), d.size, decision);
}

// Layout is 00, the number of tiles that must pass, the threshold high byte first (446 = 0x01BE
// gives 01 BE) and two zero bytes. Padding to 438 leaves 432 zero bytes, six tiles of 72.
bytes raw_template(std::uint8_t min_tiles, std::uint16_t threshold) {
    bytes t = {0x00, min_tiles, static_cast<std::uint8_t>(threshold >> 8),
               static_cast<std::uint8_t>(threshold), 0x00, 0x00};
    t.resize(438, 0);
    return t;
}

}  // namespace

TEST(TileSimilarity, BestOfTheTwentyFivePlacements) {
    const bytes zero_tile(72, 0);
    EXPECT_EQ(tile_similarity(window_with_similarity(576).data(), zero_tile.data()), 576u);
    EXPECT_EQ(tile_similarity(window_with_similarity(380).data(), zero_tile.data()), 380u);

    // A tile of ones over a window of ones with some rows and sample
    // columns cleared: the placements reach rows 1..28 and samples 2..29.
    struct case_ {
        const char* name;
        std::vector<int> rows, samples;
        std::uint32_t similarity;
    };
    // A placement starts at row 1 to 5 and sample 2 to 6 and spans 24 of each. With row 4 and
    // sample 5 cleared, only the start at row 5, sample 6 avoids both. With rows 3 and 27 cleared,
    // starts 1 to 3 cover row 3 and starts 4 and 5 cover row 27, so the best is 576 - 24 = 552.
    const case_ cases[] = {
        {"only the lowest, rightmost placement is clean", {4}, {5}, 576},
        {"only the highest, leftmost placement is clean", {25}, {26}, 576},
        {"rows and samples out of reach", {0, 29}, {0, 1, 30, 31}, 576},
        {"every placement loses one row", {3, 27}, {}, 552},
    };
    const bytes ones(72, 0xFF);
    for (const auto& k : cases) {
        bytes w(120, 0xFF);
        for (int r : k.rows) std::fill(w.begin() + 4 * r, w.begin() + 4 * r + 4, 0);
        for (int r = 0; r < 30; ++r)
            for (int c : k.samples) w[4 * r + c / 8] &= static_cast<std::uint8_t>(~(0x80 >> (c % 8)));
        EXPECT_EQ(tile_similarity(w.data(), ones.data()), k.similarity) << k.name;
    }
}

TEST(SortDescending, OrdersEightValues) {
    // Has a duplicate, both ends of the range and no initial order; 65535 would sort last if
    // values were compared as signed 16-bit numbers.
    std::uint16_t v[8] = {3, 900, 0, 7, 7, 65535, 12, 1};
    sort_descending(v);
    const std::uint16_t expected[8] = {65535, 900, 12, 7, 7, 3, 1, 0};
    EXPECT_TRUE(std::equal(v, v + 8, expected));
}

TEST(PairStreams, CellByCellAgreement) {
    struct case_ {
        const char* name;
        bytes template_table, verification;
        std::uint32_t clamp, score;
    };
    // The first 100 cells are equal and the other 200 differ by 100, so the unlimited sum is 800.
    // Limited to 655 it gives 65500 / 301 = 217.
    bytes long_template(100, 50), long_verification(100, 50);
    long_template.resize(300, 100);
    long_verification.resize(300, 200);
    // 100 agreeing cells (sum 800) in 262 cells: 655 x 100 / 262 is exactly
    // 250, a limit of 654 would give 249; in 257 cells 254, a limit of 656
    // would give 255.
    bytes limit_template(100, 50), limit_verification(100, 50);
    limit_template.resize(261, 100);
    limit_verification.resize(261, 200);
    // The cell counts in the comment above are one more than the byte counts: 261 bytes count as
    // 262 cells and these 256 bytes as 257, giving 65500 / 257 = 254.
    const bytes limit_template_257(limit_template.begin(), limit_template.begin() + 256);
    const bytes limit_verification_257(limit_verification.begin(), limit_verification.begin() + 256);
    // The expected scores fit one rule: a cell present on both sides adds 8 less the difference,
    // never below 0; the sum, at most 655, is multiplied by 100, divided by the template's byte
    // count plus one, and clamped. First case: 1 + 1 + 0 + 0 = 2, and 200 / 5 = 40. Small bytes
    // stand for runs of empty cells, which add nothing: {3, 50} gives 800 / 3 = 266, cut to 255 or
    // 100.
    const case_ cases[] = {
        {"differences 7, 7, 30, 19", {20, 40, 60, 80}, {27, 47, 90, 99}, 100, 40},
        {"runs decoded in step", {3, 50}, {1, 2, 50}, 255, 255},
        {"same runs, tile clamp", {3, 50}, {1, 2, 50}, 100, 100},
        {"a 0 byte is one empty cell", {0, 50}, {1, 50}, 255, 255},
        {"two empty cells shift the next", {0, 50}, {2, 50}, 255, 0},
        {"verification past its end reads 0", {50, 60, 70}, {50}, 255, 200},
        {"sum limited to 655", long_template, long_verification, 255, 217},
        {"sum limited to 655, not less", limit_template, limit_verification, 255, 250},
        {"sum limited to 655, not more", limit_template_257, limit_verification_257, 255, 254},
        {"empty template", {}, {50}, 255, 0},
    };
    for (const auto& k : cases) {
        exact_copy t(k.template_table), v(k.verification);
        EXPECT_EQ(compare_pair_streams(t.data.get(), t.size, v.data.get(), v.size, k.clamp), k.score)
            << k.name;
    }
}

TEST(CompareTiles, DecisionFromTileAndPairScores) {
    const bytes pairs(30, 50);  // thirty equal cells: P = 100
    struct case_ {
        const char* name;
        bytes windows;
        bool template_pairs, data_pairs;
        // Tile weight, pair weight and threshold, in the order they are stored in the 02 element.
        bytes parameters;
        std::uint32_t decision;
        std::int32_t score;
    };
    // The expected values follow from a = third best - 360 and b = fourth best - 340, neither
    // below 0, and T = half the larger, rounded down, at most 100. 442 gives a = 82 and T = 41;
    // 382 gives b = 42 and T = 21. m is the weighted mean of T and P. When m reaches the threshold
    // the decision is m - threshold + 1, else 0; the score adds 50 to a non-zero decision and
    // stops at 100.
    const case_ cases[] = {
        // 576, 560, 400, 380 sorted first: a = 40, b = 40, T = 20.
        {"T = 20", windows_with({200, 400, 576, 200, 380, 560, 200, 200}), false, false, {1, 0, 0}, 21, 71},
        {"T = 0", windows_with({500, 450, 300, 280, 200, 200, 200, 200}), false, false, {1, 0, 0}, 1, 51},
        // The third best counted from 360, the fourth from 340, exactly:
        // a = 81 and 82 (b = 0), then b = 41 and 42 (a = 40).
        {"a = 81: T = 40", windows_with({441, 300, 576, 576, 200, 200, 200, 200}), false, false, {1, 0, 0}, 41, 91},
        {"a = 82: T = 41", windows_with({442, 300, 576, 576, 200, 200, 200, 200}), false, false, {1, 0, 0}, 42, 92},
        {"b = 41: T = 20", windows_with({576, 576, 400, 381, 200, 200, 200, 200}), false, false, {1, 0, 0}, 21, 71},
        {"b = 42: T = 21", windows_with({576, 576, 400, 382, 200, 200, 200, 200}), false, false, {1, 0, 0}, 22, 72},
        // a = 80, b = 80: T = 40; P = 100; m = 70 against 60.
        {"T 40, P 100, threshold 60", windows_with({576, 576, 440, 420, 200, 200, 200, 200}), true, true, {1, 1, 60}, 11, 61},
        {"m equal to the threshold", windows_with({576, 576, 440, 420, 200, 200, 200, 200}), true, true, {1, 1, 70}, 1, 51},
        {"m one below the threshold", windows_with({576, 576, 440, 420, 200, 200, 200, 200}), true, true, {1, 1, 71}, 0, 0},
        {"no pair table sent: P = 0", windows_with({576, 576, 440, 420, 200, 200, 200, 200}), true, false, {1, 1, 20}, 1, 51},
        {"T limited to 100", windows_with({576, 576, 576, 576, 576, 576, 576, 576}), false, false, {1, 0, 0}, 101, 100},
    };
    for (const auto& k : cases) {
        const bytes moc = tile_template(concat({tlv(0x00, zero_tiles),
                                                k.template_pairs ? tlv(0x01, pairs) : bytes{},
                                                tlv(0x02, k.parameters)}));
        const bytes data = tile_data(concat({tlv(0x00, k.windows), k.data_pairs ? tlv(0x01, pairs) : bytes{}}));
        // 99 here and -1 below are values no case expects, so an output that is never written
        // shows up.
        std::uint32_t decision = 99;
        ASSERT_EQ(decide(moc, data, &decision), QV_OK) << k.name;
        EXPECT_EQ(decision, k.decision) << k.name;
        std::int32_t score = -1;
        exact_copy t(moc), d(data);
        ASSERT_EQ(compare_tile_template(t.data.get(), t.size, d.data.get(), d.size, &score), QV_OK);
        EXPECT_EQ(score, k.score) << k.name;
    }
}

TEST(CompareTiles, ScoringReportsEveryFigureOfTheDecision) {
    const bytes pairs(30, 50);  // P = 100
    // The similarities 576, 576, 440, 420 in shuffled places, so that reporting them sorted would
    // fail the stored-order check.
    const bytes windows = windows_with({576, 200, 440, 200, 420, 576, 200, 200});
    const bytes data = tile_data(concat({tlv(0x00, windows), tlv(0x01, pairs)}));
    const auto scores_of = [&](const bytes& parameters, tile_comparison_scores* scores) {
        const bytes moc = tile_template(concat({tlv(0x00, zero_tiles), tlv(0x01, pairs), tlv(0x02, parameters)}));
        exact_copy t(moc), d(data);
        tile_comparison_elements elements;
        const result r = read_tile_comparison(t.data.get(), t.size, d.data.get(), d.size, &elements);
        EXPECT_EQ(r, QV_OK);
        EXPECT_EQ(elements.parameters.length, parameters.size());
        return r == QV_OK ? score_tile_comparison(elements, scores) : r;
    };
    tile_comparison_scores s{};
    ASSERT_EQ(scores_of({1, 1, 60}, &s), QV_OK);
    // The similarities in stored order; the third and fourth best (440,
    // 420) give T = 40.
    const std::uint32_t expected[8] = {576, 200, 440, 200, 420, 576, 200, 200};
    for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(s.similarities[i], expected[i]) << i;
    EXPECT_EQ(s.tile_score, 40u);
    EXPECT_EQ(s.pair_score, 100u);
    EXPECT_EQ(s.tile_weight, 1u);
    EXPECT_EQ(s.pair_weight, 1u);
    EXPECT_EQ(s.combined, 70u);
    EXPECT_EQ(s.threshold, 60u);
    // Weights 3 and 1: m = (3 x 40 + 100) / 4 = 55.
    ASSERT_EQ(scores_of({3, 1, 50}, &s), QV_OK);
    EXPECT_EQ(s.combined, 55u);
    // No weight: 3, with the scores still reported.
    ASSERT_EQ(scores_of({0, 0, 50}, &s), QV_ERR_NO_DATA);
    EXPECT_EQ(s.tile_score, 40u);
    EXPECT_EQ(s.pair_score, 100u);
    // s still held 55 from the call before, so the 0 shows that the scoring writes combined even
    // when it refuses.
    EXPECT_EQ(s.combined, 0u);
}

TEST(CompareTiles, TheCardDecisionReportsTheScoringFigures) {
    const bytes pairs(30, 50);
    const bytes moc = tile_template(concat({tlv(0x00, zero_tiles), tlv(0x01, pairs), tlv(0x02, {1, 1, 60})}));
    const bytes data =
        tile_data(concat({tlv(0x00, windows_with({576, 200, 440, 200, 420, 576, 200, 200})), tlv(0x01, pairs)}));
    exact_copy t(moc), d(data);
    card_decision decision{};
    ASSERT_EQ(decide_on_card(t.data.get(), t.size, d.data.get(), d.size, &decision), QV_OK);
    EXPECT_EQ(decision.kind, comparison_kind::tile);
    EXPECT_EQ(decision.reason, decision_reason::matched);
    EXPECT_EQ(decision.score, 61);  // m 70 against 60: margin 11, plus 50
    EXPECT_EQ(decision.tile_count, 8u);
    EXPECT_EQ(decision.similarity[2], 440u);
    EXPECT_EQ(decision.similarity[5], 576u);
    EXPECT_EQ(decision.tile_score, 40u);
    EXPECT_EQ(decision.pair_score, 100u);
    EXPECT_EQ(decision.combined, 70u);
    EXPECT_EQ(decision.threshold, 60u);
    // The same m held against other thresholds.
    EXPECT_EQ(tile_score_at_threshold(70, 60), 61);
    EXPECT_EQ(tile_score_at_threshold(70, 70), 51);
    EXPECT_EQ(tile_score_at_threshold(70, 71), 0);
    // The margin gives 70 - 10 + 1 + 50 = 111, cut to 100.
    EXPECT_EQ(tile_score_at_threshold(70, 10), 100);
}

TEST(CompareTiles, ElementsByTagLaterOneCounts) {
    const bytes windows = windows_with({576, 576, 440, 420, 200, 200, 200, 200});
    const bytes data = tile_data(tlv(0x00, windows));
    // An unknown tag is skipped; of two parameter elements the later counts.
    const bytes moc = tile_template(concat({tlv(0x02, {0, 0, 0}), tlv(0x07, {1, 2, 3}),
                                            tlv(0x00, zero_tiles), tlv(0x02, {1, 0, 30})}));
    std::uint32_t decision = 0;
    ASSERT_EQ(decide(moc, data, &decision), QV_OK);
    // T = 40 with pair weight 0 against threshold 30: 40 - 30 + 1 = 11. Had the earlier all-zero
    // parameters counted, the result would be QV_ERR_NO_DATA.
    EXPECT_EQ(decision, 11u);
    // Both weights 0, or no parameter element at all: 3.
    EXPECT_EQ(decide(tile_template(concat({tlv(0x00, zero_tiles), tlv(0x02, {0, 0, 10})})), data, &decision),
              QV_ERR_NO_DATA);
    EXPECT_EQ(decide(tile_template(tlv(0x00, zero_tiles)), data, &decision), QV_ERR_NO_DATA);
}

TEST(CompareTiles, MalformedInputIsRefusedWithoutReadingOutside) {
    const bytes good_template =
        tile_template(concat({tlv(0x00, zero_tiles), tlv(0x01, bytes(30, 50)), tlv(0x02, {1, 1, 30})}));
    const bytes good_data = tile_data(concat({tlv(0x00, bytes(960, 0)), tlv(0x01, bytes(30, 50))}));
    // Takes the bytes by value, so the good arrays stay intact; the offset and the replacement
    // must fit inside them, as nothing here checks it.
    auto with = [](bytes b, std::size_t at, std::initializer_list<std::uint8_t> replacement) {
        std::size_t i = at;
        for (std::uint8_t v : replacement) b[i++] = v;
        return b;
    };
    auto cut = [](const bytes& b, std::size_t n) { return bytes(b.begin(), b.begin() + n); };
    // Outer tag and length, the five fixed bytes, then the tile element's tag and length and its
    // 576 bytes. A two-byte length is written as 82 and the two bytes, hence 4 each; pair_at + 1
    // is the pair element's single length byte.
    const std::size_t pair_at = 4 + 5 + 4 + 576;  // the template's pair element
    struct case_ {
        const char* name;
        bytes moc_template, data;
        result code;
    };
    // A template that starts with 00 is held to the raw sizes, 438 bytes with 720 bytes of data,
    // so a misfit gives QV_ERR_WRONG_SIZE; the other cases give QV_ERR_WRONG_PREFIX. In the data
    // case with length 05, the 25 pair bytes left over are read as a new element with tag 50 and
    // length 50, of which only 23 bytes remain.
    const case_ cases[] = {
        {"template first byte 01", with(good_template, 0, {0x01}), good_data, QV_ERR_WRONG_PREFIX},
        {"template without form byte", with(good_template, 4, {0x02}), good_data, QV_ERR_WRONG_PREFIX},
        {"template outer length form 80", with(good_template, 1, {0x80}), good_data, QV_ERR_WRONG_PREFIX},
        {"template outer length form 83", with(good_template, 1, {0x83}), good_data, QV_ERR_WRONG_PREFIX},
        {"template cut by one byte", cut(good_template, good_template.size() - 1), good_data, QV_ERR_WRONG_PREFIX},
        {"template of one byte", {0xC6}, good_data, QV_ERR_WRONG_PREFIX},
        {"template of three bytes", {0xC6, 0x82, 0x02}, good_data, QV_ERR_WRONG_PREFIX},
        {"inner element past the outer one", with(good_template, pair_at + 1, {0x7F}), good_data, QV_ERR_WRONG_PREFIX},
        {"inner length form 83", with(good_template, pair_at + 1, {0x83}), good_data, QV_ERR_WRONG_PREFIX},
        {"tile element of 575 bytes",
         tile_template(concat({tlv(0x00, bytes(575, 0)), tlv(0x02, {1, 1, 30})})), good_data, QV_ERR_WRONG_PREFIX},
        {"data not starting C7", good_template, with(good_data, 0, {0xC6}), QV_ERR_WRONG_PREFIX},
        {"data without form byte", good_template, with(good_data, 4, {0x04}), QV_ERR_WRONG_PREFIX},
        {"data cut by one byte", good_template, cut(good_data, good_data.size() - 1), QV_ERR_WRONG_PREFIX},
        {"data of one byte", good_template, {0xC7}, QV_ERR_WRONG_PREFIX},
        {"data C7 00", good_template, {0xC7, 0x00}, QV_ERR_WRONG_PREFIX},
        {"window element of 959 bytes", good_template, tile_data(tlv(0x00, bytes(959, 0))), QV_ERR_WRONG_PREFIX},
        {"data element past the outer one", good_template, with(good_data, 4 + 1 + 4 + 960 + 1, {0x05}), QV_ERR_WRONG_PREFIX},
        {"raw template against TLV data", raw_template(1, 400), good_data, QV_ERR_WRONG_SIZE},
        {"raw template of 437 bytes", cut(raw_template(1, 400), 437), bytes(720, 0), QV_ERR_WRONG_SIZE},
        {"raw data of 721 bytes", raw_template(1, 400), bytes(721, 0), QV_ERR_WRONG_SIZE},
    };
    for (const auto& k : cases) {
        std::uint32_t decision = 99;
        EXPECT_EQ(decide(k.moc_template, k.data, &decision), k.code) << k.name;
        EXPECT_EQ(decision, 0u) << k.name;
    }
    std::uint32_t decision = 0;
    EXPECT_EQ(compare_tiles(nullptr, 10, good_data.data(), 10, &decision), QV_ERR_BAD_ARGUMENT);
    // 65536 is 0x10000, whose low 16 bits are 0, so the template counts as empty even though the
    // pointer is valid.
    EXPECT_EQ(compare_tiles(good_template.data(), 65536, good_data.data(), 10, &decision),
              QV_ERR_BAD_ARGUMENT);  // only the low 16 bits of a length count
    // The unchanged pair is accepted, so the refusals above are due to what each case changes.
    EXPECT_EQ(decide(good_template, good_data, &decision), QV_OK);
}

TEST(RawTemplate, EnoughTilesAtTheThresholdMatch) {
    // Five windows reach 450 and one misses by one: with five required tiles the template matches,
    // with six it does not. The decision here is a plain 1 or 0, with no margin.
    const bytes data = windows_with({450, 450, 450, 450, 450, 449});
    for (const std::uint8_t min_tiles : {std::uint8_t{5}, std::uint8_t{6}}) {
        std::uint32_t decision = 99;
        ASSERT_EQ(decide(raw_template(min_tiles, 450), data, &decision), QV_OK);
        EXPECT_EQ(decision, min_tiles == 5 ? 1u : 0u);
    }
}

TEST(RawTemplate, StrictestPassingLevelGivesTheScore) {
    struct case_ {
        std::uint16_t own_threshold;
        std::uint32_t similarity;
        std::int32_t score;
    };
    // The own threshold selects the highest level it reaches and with it a rate f; levels are
    // tried from 7 down to that one. The scores fit 51 plus half of f divided by the matching
    // level's rate, rounded down: 446 with 460 matches at level 4, 214748 / 107374 = 2, so 52.
    const case_ cases[] = {
        {446, 460, 52},  // f = 214748: levels 7 to 3, first match at level 4
        {450, 460, 52},  // the highest level whose threshold 450 reaches is 3
        {446, 450, 51},  // first match at level 3
        {446, 440, 0},   // level 2 and below are not tried
        {475, 480, 51},  // f = 7158: only level 7
        {475, 474, 0},
        {389, 390, 51},  // f = 21474836 reaches level 0
        {388, 480, 100}, // below every level: the most lenient bound, clamped
    };
    for (const auto& k : cases) {
        // All six tiles are required and all six windows are alike, so a level passes or fails as
        // a whole.
        const bytes data = windows_with({k.similarity, k.similarity, k.similarity, k.similarity,
                                         k.similarity, k.similarity});
        exact_copy t(raw_template(6, k.own_threshold)), d(data);
        std::int32_t score = -1;
        ASSERT_EQ(compare_raw_template(t.data.get(), t.size, d.data.get(), d.size, &score), QV_OK);
        EXPECT_EQ(score, k.score) << k.own_threshold << " " << k.similarity;
    }
}

TEST(RawTemplate, EveryLevelThresholdIsReachedExactly) {
    // Six windows of similarity s against a template whose own threshold
    // is t: the level of t is tried with its own threshold, so s = t
    // matches (51) and s = t - 1 does not (0; no more lenient level is
    // tried).  An own threshold one below a level's selects the level
    // under it, whose larger rate raises the score of a match at the level.
    struct case_ {
        std::uint16_t own_threshold;
        std::uint32_t similarity;
        std::int32_t score;
    };
    // The last six cases have the rate ratios 10, 2, 5, 2, 5 and 2, whose halves rounded down add
    // 5, 1, 2, 1, 2 and 1 to 51.
    const case_ cases[] = {
        {389, 389, 51}, {389, 388, 0}, {421, 421, 51}, {421, 420, 0}, {429, 429, 51}, {429, 428, 0},
        {446, 446, 51}, {446, 445, 0}, {453, 453, 51}, {453, 452, 0}, {467, 467, 51}, {467, 466, 0},
        {474, 474, 51}, {474, 473, 0}, {475, 475, 51}, {475, 474, 0},
        {420, 421, 56},  // f = 21474836, match at 2147483
        {428, 429, 52},  // f = 2147483, match at 1073741
        {445, 446, 53},  // f = 1073741, match at 214748
        {452, 453, 52},  // f = 214748, match at 107374
        {466, 467, 53},  // f = 107374, match at 21474
        {473, 474, 52},  // f = 21474, match at 10737
    };
    for (const auto& k : cases) {
        const bytes data = windows_with({k.similarity, k.similarity, k.similarity, k.similarity,
                                         k.similarity, k.similarity});
        exact_copy t(raw_template(6, k.own_threshold)), d(data);
        std::int32_t score = -1;
        ASSERT_EQ(compare_raw_template(t.data.get(), t.size, d.data.get(), d.size, &score), QV_OK);
        EXPECT_EQ(score, k.score) << "own threshold " << k.own_threshold << ", similarity " << k.similarity;
    }
}

TEST(RawTemplate, FailuresLeaveScoreZero) {
    const bytes data(720, 0);
    exact_copy t(raw_template(6, 446)), d(data);
    std::int32_t score = -1;
    {
        // The copies already exist and the tracker ends with this block, so the failure hits the
        // comparison's first allocation and does not reach the size check below.
        qv_test::allocation_tracker tracker;
        tracker.fail_at(1);
        EXPECT_EQ(compare_raw_template(t.data.get(), t.size, d.data.get(), d.size, &score), QV_ERR_NO_MEMORY);
        EXPECT_EQ(score, 0);
    }
    score = -1;
    EXPECT_EQ(compare_raw_template(t.data.get(), t.size, d.data.get(), 719, &score), QV_ERR_WRONG_SIZE);
    EXPECT_EQ(score, 0);
}
