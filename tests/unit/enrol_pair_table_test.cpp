// The minutia pair table: its distance and angle quantisers, the pair walk
// with its limits, and the run-length compression the card reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "format/pair_table.h"
#include "support/card_bytes.h"
#include "support/test_support.h"

using namespace qv;

namespace {

using qv_test::bytes;
using qv_test::concat;

minutia at(int x, int y, std::uint8_t angle = 0) {
    minutia m{};
    m.x = static_cast<std::int16_t>(x);
    m.y = static_cast<std::int16_t>(y);
    m.angle = angle;
    m.type = 1;
    return m;
}

// Builds the table into a buffer that is dirty beyond what must be cleared.
bytes table_of(const std::vector<minutia>& list, std::uint32_t cells = 256) {
    std::vector<std::uint8_t> buffer(PAIR_BUFFER_SIZE, 0xEE);
    std::uint32_t length = 12345;
    EXPECT_EQ(build_pair_table(list.empty() ? nullptr : list.data(), static_cast<std::int32_t>(list.size()),
                               cells, buffer.data(), &length),
              QV_OK);
    for (std::uint32_t i = length; i < cells; ++i) EXPECT_EQ(buffer[i], 0) << "byte " << i;
    return bytes(buffer.begin(), buffer.begin() + length);
}

bytes runs(std::uint32_t empty_cells) {
    bytes out(empty_cells / 9, 9);
    if (empty_cells % 9 != 0) out.push_back(static_cast<std::uint8_t>(empty_cells % 9));
    return out;
}

// Undoes the run-length form: one byte per cell.
bytes expand(const bytes& table) {
    bytes cells;
    for (std::uint8_t b : table) {
        if (b < 10) cells.insert(cells.end(), b, 0);
        else cells.push_back(b);
    }
    EXPECT_EQ(cells.size(), 256u);
    cells.resize(256);
    return cells;
}

}  // namespace

TEST(PairDistance, IsTheFloorRootExceptOnTheDefinedDiagonals) {
    struct distance_case { std::int32_t a, b; std::uint32_t d; };
    for (const distance_case c : {distance_case{99, 99, 139}, {128, 128, 180}, {157, 157, 221},
                                  {169, -169, 238}, {100, 100, 141}, {30, 0, 30}, {0, -30, 30},
                                  {-3, 4, 5}, {10, 7, 12}, {0, 0, 0}, {1, 1, 1}, {255, 1, 255}})
        EXPECT_EQ(pair_distance(c.a, c.b), c.d) << c.a << ", " << c.b;
}

TEST(QuantisePairAngle, ReducesTheDifferenceAndTruncatesTowardZero) {
    struct angle_case { std::uint8_t angle; std::int32_t theta, side, index; };
    const angle_case cases[] = {
        {0x80, 0, 16, 0},    // -128 alone in index 0
        {0x81, 0, 16, 1},    // -127
        {0x90, 0, 16, 1},    // -112
        {0x91, 0, 16, 2},    // -111
        {241, 0, 16, 8},     // -15
        {15, 0, 16, 8},
        {16, 0, 16, 9},
        {112, 0, 16, 15},
        {127, 0, 16, 15},
        {200, 100, 16, 14},  // -56 - 100 = -156 wraps to 100
        {100, -100, 16, 5},  // 200 wraps to -56
        {0, 127, 16, 1},
        {0, -127, 16, 15},
        {0x80, 0, 24, 0},
        {127, 0, 24, 23},
        {0, 0, 32, 16},
        {127, 0, 32, 31},
    };
    for (const angle_case& c : cases)
        EXPECT_EQ(quantise_pair_angle(c.angle, c.theta, c.side), c.index)
            << int(c.angle) << " " << c.theta << " " << c.side;
}

TEST(BuildPairTable, NoMinutiaeGiveAnEmptyTableWithoutRuns) {
    EXPECT_TRUE(table_of({}).empty());
    std::vector<std::uint8_t> buffer(PAIR_BUFFER_SIZE, 0xEE);
    std::uint32_t length = 7;
    const minutia m = at(1, 1);
    // A count without a list is an empty table too.
    ASSERT_EQ(build_pair_table(nullptr, 3, 256, buffer.data(), &length), QV_OK);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[255], 0);
    EXPECT_EQ(buffer[256], 0xEE);  // only pair_cells bytes are the table's
    ASSERT_EQ(build_pair_table(&m, 0, 256, buffer.data(), &length), QV_OK);
    EXPECT_EQ(length, 0u);
}

TEST(BuildPairTable, OneMinutiaCompressesToRunsOfEveryTableSize) {
    const std::vector<minutia> one = {at(100, 100)};
    EXPECT_EQ(table_of(one, 256), concat({bytes(28, 9), {4}}));
    EXPECT_EQ(table_of(one, 576), bytes(64, 9));
    EXPECT_EQ(table_of(one, 1024), concat({bytes(113, 9), {7}}));
    // Pairs closer than 10 or farther than 255 pixels are not recorded.
    EXPECT_EQ(table_of({at(100, 100), at(109, 100), at(100, 356)}).size(), 29u);
}

TEST(BuildPairTable, TwoMinutiaeThirtyPixelsApartFillTheMiddleCell) {
    const bytes expected = concat({runs(136), {30}, runs(119)});
    ASSERT_EQ(expected, concat({bytes(15, 9), {1, 30}, bytes(13, 9), {2}}));
    EXPECT_EQ(table_of({at(100, 200), at(130, 200)}), expected);
}

TEST(BuildPairTable, ACellKeepsTheShortestDistanceInEitherOrder) {
    // From the first minutia both partners lie in cell (8, 8): one 40
    // pixels along +x, one 25 pixels away at a slight angle.
    const minutia first = at(100, 100), far = at(140, 100), near = at(124, 107);
    for (const auto& list : {std::vector<minutia>{first, far, near}, std::vector<minutia>{first, near, far}}) {
        const bytes cells = expand(table_of(list));
        EXPECT_EQ(cells[8 * 16 + 8], 25);
        EXPECT_EQ(std::count(cells.begin(), cells.end(), 40), 0);
    }
}

TEST(BuildPairTable, OnlyTheFirstFortyMinutiaeArePaired) {
    // Forty minutiae on one spot pair with nothing (distance 0); the 41st
    // would pair with every one of them.
    std::vector<minutia> list(40, at(200, 200));
    for (int i = 0; i < 20; ++i) list.push_back(at(230, 200));
    EXPECT_EQ(table_of(list), table_of({at(0, 0)}));
    // The same partner as the 40th minutia does pair.
    list.erase(list.begin());
    EXPECT_EQ(table_of(list), concat({runs(136), {30}, runs(119)}));
}

TEST(BuildPairTable, EachFirstMinutiaStopsAfterItsShareOfWrites) {
    // Forty minutiae on a line, partners of the first ever closer: each
    // replaces the last in cell (8, 8) and counts as a write.  The limit
    // 512 / 40 = 12 stops the first minutia at its twelfth partner.
    std::vector<minutia> list = {at(0, 100)};
    for (int k = 1; k < 40; ++k) list.push_back(at(250 - 5 * k, 100));
    const bytes cells = expand(table_of(list));
    EXPECT_EQ(cells[8 * 16 + 8], 250 - 5 * 12);
    EXPECT_EQ(cells[1 * 16 + 1], 10);  // later pairs point toward -x
}

TEST(BuildPairTable, RefusesBadArguments) {
    std::vector<std::uint8_t> buffer(PAIR_BUFFER_SIZE);
    std::uint32_t length = 0;
    const minutia m = at(1, 1);
    EXPECT_EQ(build_pair_table(&m, 1, 300, buffer.data(), &length), QV_ERR_UNSUPPORTED);
    EXPECT_EQ(build_pair_table(&m, -1, 256, buffer.data(), &length), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(build_pair_table(&m, 1, 256, nullptr, &length), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(build_pair_table(&m, 1, 256, buffer.data(), nullptr), QV_ERR_BAD_ARGUMENT);
}

TEST(CompressPairTable, LongRunsSplitIntoNinesAndMemoryFailureLeavesTheBuffer) {
    bytes table(256, 0);
    table[0] = 200;
    table[10] = 11;
    table[255] = 255;
    std::uint32_t length = 0;
    ASSERT_EQ(compress_pair_table(256, table.data(), &length), QV_OK);
    EXPECT_EQ(bytes(table.begin(), table.begin() + length),
              concat({{200}, {9}, {11}, runs(244), {255}}));

    bytes untouched(256, 0);
    untouched[3] = 50;
    const bytes before = untouched;
    qv_test::allocation_tracker tracker;
    tracker.fail_at(1);
    length = 9;
    EXPECT_EQ(compress_pair_table(256, untouched.data(), &length), QV_ERR_NO_MEMORY);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(untouched, before);
    EXPECT_EQ(tracker.live(), 0u);
}
