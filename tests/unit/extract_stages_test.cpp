// The first extraction stages: work buffers, box smoothing, block
// orientation, direction map regularisation and ridge binarisation.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "extract/block_direction_code.h"
#include "extract/extraction_stages.h"
#include "kernels/ridge_filter_tables.h"
#include "extract/work_buffers.h"
#include "support/test_support.h"

using namespace qv;

namespace {

// A work image of exactly width x height bytes (so that the sanitizer sees
// any access beside it) with the extraction's buffers around it.
struct work_fixture {
    std::int32_t width;
    std::int32_t height;
    std::vector<std::uint8_t> image;
    extraction_buffers buffers{};

    work_fixture(std::int32_t w, std::int32_t h, std::uint8_t fill = 0)
        : width(w), height(h), image(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill) {
        EXPECT_EQ(allocate_extraction_buffers(&buffers, image.data(), static_cast<std::uint32_t>(w),
                                              static_cast<std::uint32_t>(h)),
                  0);
    }
    ~work_fixture() { release_extraction_buffers(&buffers); }

    std::uint8_t& at(std::int32_t x, std::int32_t y) {
        return image[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
    std::uint8_t& code(std::int32_t bx, std::int32_t by) {
        return buffers.direction_map[by * DIRECTION_MAP_STRIDE + bx];
    }
    void set_all_codes(std::uint8_t c) { std::memset(buffers.direction_map, c, sizeof buffers.direction_map); }

    void smooth() { smooth_box(buffers.row_table, width, height, buffers.scratch_lines[0], 5); }
    void orient() {
        block_orientation(buffers.row_table, width, height, BLOCK_SIDE, buffers.direction_map, buffers.block_energy,
                          30);
    }
    void regularise() {
        regularise_directions(buffers.direction_map, buffers.direction_copy, buffers.bw, buffers.bh);
    }
    std::int32_t binarise() {
        return binarise_ridges(buffers.direction_map, BLOCK_SIDE, width, height, buffers.scratch_lines,
                               buffers.row_table);
    }
};

using kernel = std::int16_t[7][7];

}  // namespace

// ---------------------------------------------------------------- buffers

TEST(WorkBuffers, LayoutForTheLargestCrop) {
    qv_test::allocation_tracker tracker;
    {
        work_fixture w(300, 360);
        const extraction_buffers& b = w.buffers;
        EXPECT_EQ(b.bw, 22);
        EXPECT_EQ(b.bh, 26);
        EXPECT_EQ(b.scratch_length, 360u);
        EXPECT_EQ(b.raw_count, 0);
        for (std::int32_t y = 0; y < 360; ++y) ASSERT_EQ(b.row_table[y], w.image.data() + y * 300);
        for (std::uint8_t c : b.direction_map) ASSERT_EQ(c, DIRECTION_NONE);
        for (std::int32_t i = 0; i < 4; ++i)
            for (std::uint32_t k = 0; k < b.scratch_length; ++k) ASSERT_EQ(b.scratch_lines[i][k], 0);
        for (std::int32_t j = 0; j < b.bh; ++j)
            for (std::int32_t i = 0; i < b.bw; ++i) {
                ASSERT_EQ(b.block_energy[j][i], 0);
                b.direction_copy[j][i] = 1;  // every row of the copy is writable
            }
    }
    EXPECT_EQ(tracker.live(), 0u);
}

TEST(WorkBuffers, GridHasOneBlockMoreThanTheWholeBlocks) {
    struct {
        std::int32_t w, h, bw, bh;
    } const cases[] = {{14, 14, 2, 2}, {13, 27, 1, 2}, {1, 1, 1, 1}, {241, 320, 18, 23}};
    for (const auto& c : cases) {
        work_fixture w(c.w, c.h);
        EXPECT_EQ(w.buffers.bw, c.bw) << c.w;
        EXPECT_EQ(w.buffers.bh, c.bh) << c.h;
        EXPECT_EQ(w.buffers.scratch_length, static_cast<std::uint32_t>(c.w > c.h ? c.w : c.h));
    }
}

TEST(WorkBuffers, EachFailedAllocationReportsItsCodeAndLeaksNothing) {
    std::vector<std::uint8_t> image(300 * 360);
    for (std::size_t fail = 1;; ++fail) {
        ASSERT_LT(fail, 20u) << "allocation never succeeded";
        qv_test::allocation_tracker tracker;
        tracker.fail_at(fail);
        extraction_buffers b{};
        const std::int32_t r = allocate_extraction_buffers(&b, image.data(), 300, 360);
        if (r == 0) {
            ASSERT_GE(fail, 5u) << "the block maps need allocations of their own";
            release_extraction_buffers(&b);
            EXPECT_EQ(tracker.live(), 0u);
            break;
        }
        const std::int32_t expected = fail == 1 ? -100 : fail == 2 ? -1 : fail == 3 ? -2 : -5;
        EXPECT_EQ(r, expected) << "failing allocation " << fail;
        EXPECT_EQ(tracker.live(), 0u) << "failing allocation " << fail;
        release_extraction_buffers(&b);  // harmless after a failure
        EXPECT_EQ(tracker.live(), 0u);
    }
}

// -------------------------------------------------------------- smoothing

TEST(Smoothing, ImpulseSpreadsIntoARoundedFiveByFiveSquare) {
    work_fixture w(20, 20);
    w.at(10, 10) = 255;  // rows: (255 + 2) / 5 = 51; columns: (51 + 2) / 5 = 10
    w.at(4, 15) = 13;    // rows: (13 + 2) / 5 = 3; columns: (3 + 2) / 5 = 1
    w.smooth();
    for (std::int32_t y = 0; y < 20; ++y)
        for (std::int32_t x = 0; x < 20; ++x) {
            const bool first = x >= 8 && x <= 12 && y >= 8 && y <= 12;
            const bool second = x >= 2 && x <= 6 && y >= 13 && y <= 17;
            ASSERT_EQ(w.at(x, y), first ? 10 : second ? 1 : 0) << x << "," << y;
        }
}

TEST(Smoothing, BorderRowsAndColumnsKeepTheirValuesButFeedTheColumnPass) {
    work_fixture w(12, 12);
    for (std::int32_t x = 0; x < 12; ++x) w.at(x, 0) = 100;  // top row, never rewritten
    w.smooth();
    for (std::int32_t x = 0; x < 12; ++x) EXPECT_EQ(w.at(x, 0), 100);
    // Row 2's window spans rows 0..4: (100 + 2) / 5 = 20, except in the two
    // border columns on each side, which the column pass skips.
    for (std::int32_t x = 0; x < 12; ++x) EXPECT_EQ(w.at(x, 2), x >= 2 && x <= 9 ? 20 : 0) << x;
    for (std::int32_t x = 0; x < 12; ++x) EXPECT_EQ(w.at(x, 3), 0);
}

// ------------------------------------------------------ block orientation

TEST(PeakPosition, FindsTheFractionalIndexOfTheLargestValueOnACircle) {
    struct {
        std::int32_t s0, s1, s2;
        float expected;
    } const cases[] = {
        {7, 7, 7, -1.0f},       // all equal
        {5, 1, 1, 0.0f},        // the two others equal and low
        {1, 5, 5, 1.5f},        // two equal peaks: halfway between them
        {5, 5, 1, 0.5f},        // ... also across the wrap (2 + 1.5 - 3)
        {5, 1, 5, 2.5f},
        {0, 10, 5, 1.25f},      // mid after hi: toward it
        {5, 10, 0, 0.75f},      // mid before hi
        {10, 0, 5, 2.75f},      // mid before hi, across the wrap
        {5, 0, 10, 2.25f},
        {0, 3, 1, 1.1666666f},  // 1 x 0.5 / 3 in single precision
    };
    for (const auto& c : cases)
        EXPECT_EQ(peak_position3(c.s0, c.s1, c.s2), c.expected) << c.s0 << " " << c.s1 << " " << c.s2;
}

TEST(BlockDirectionCode, UnreliableOnlyAboveNinetyPercent) {
    struct {
        block_measures m;
        std::uint8_t expected;
    } const cases[] = {
        {{14, 14, 14, 90, 105, 105}, 4},  // 90 x 300 / 300 = 90: still a direction
        {{14, 14, 14, 91, 104, 105}, 9},  // 91
        {{14, 14, 14, 91, 105, 105}, 4},  // 27300 / 301 = 90 (integer division)
        // mn x 300 does not fit 32 bits here: about 100 percent
        {{14, 14, 14, 40000000, 40000001, 40000002}, 9},
        {{13, 13, 13, 0, 1000, 5000}, 8},     // fewer changes than the block side
        {{13, 13, 14, 0, 1000, 5000}, 5},     // one measure has enough: e = 2 - 0.1
        {{14, 13, 13, 5000, 0, 0}, 0},
        {{20, 20, 20, 3000, 3000, 3000}, 8},  // all measures equal
        {{20, 20, 20, 5000, 0, 0}, 0},
        {{20, 20, 20, 0, 1, 5000}, 5},        // e = 2 - 1 x 0.5 / 5000 rounds to 5.33: 5
        {{20, 20, 20, 5000, 0, 1}, 0},        // e = 0 - tiny + 3 gives 8 + 0.5: 8 mod 8 = 0
    };
    for (const auto& c : cases)
        EXPECT_EQ(block_direction_code(c.m, BLOCK_SIDE), c.expected)
            << c.m.m0 << " " << c.m.m1 << " " << c.m.m2;
}

TEST(BlockOrientation, UniformBlocksHaveNoDirectionAndStripesGiveTheirAxis) {
    struct {
        const char* name;
        std::uint8_t (*gray)(std::int32_t x, std::int32_t y);
        std::uint8_t expected;
    } const cases[] = {
        {"uniform", [](std::int32_t, std::int32_t) -> std::uint8_t { return 120; }, 8},
        {"vertical stripes", [](std::int32_t x, std::int32_t) -> std::uint8_t { return x % 6 < 3 ? 40 : 200; }, 0},
        {"horizontal stripes", [](std::int32_t, std::int32_t y) -> std::uint8_t { return y % 6 < 3 ? 40 : 200; }, 4},
    };
    for (const auto& c : cases) {
        work_fixture w(44, 44);
        for (std::int32_t y = 0; y < 44; ++y)
            for (std::int32_t x = 0; x < 44; ++x) w.at(x, y) = c.gray(x, y);
        w.orient();
        // Blocks 0..2 are measured (14 x 2 + 7 < 37); all have the same ink,
        // so no sweep removes any.
        for (std::int32_t by = 0; by < 3; ++by)
            for (std::int32_t bx = 0; bx < 3; ++bx) EXPECT_EQ(w.code(bx, by), c.expected) << c.name;
    }
}

TEST(BlockOrientation, MeasuresOnlyBlocksWhoseCentreIsWellInside) {
    struct {
        std::int32_t width, height, last_bx, last_by;
    } const cases[] = {
        {300, 360, 20, 24},
        {42, 56, 1, 2},  // multiples of 14: the last two block columns and rows stay out
    };
    for (const auto& c : cases) {
        work_fixture w(c.width, c.height);
        for (std::int32_t y = 0; y < c.height; ++y)
            for (std::int32_t x = 0; x < c.width; ++x) w.at(x, y) = x % 2 == 0 ? 30 : 220;
        w.orient();
        for (std::int32_t by = 0; by < w.buffers.bh; ++by)
            for (std::int32_t bx = 0; bx < w.buffers.bw; ++bx) {
                const bool measured = bx <= c.last_bx && by <= c.last_by;
                EXPECT_EQ(w.buffers.block_energy[by][bx] > 0, measured) << c.width << ": " << bx << "," << by;
                EXPECT_EQ(w.code(bx, by), measured ? 0 : 8) << c.width << ": " << bx << "," << by;
            }
        // Rows 1..14, columns 1..13: seven odd columns of 220, six even of 30.
        EXPECT_EQ(w.buffers.block_energy[0][0], 14 * (7 * 220 + 6 * 30));
    }
}

TEST(BlockOrientation, FaintBlocksAreSweptFromTheBorderUntilAnInkedDirection) {
    // A 5 x 5 grid of measured blocks with strong vertical stripes, except:
    // F faint stripes, B bright and flat (enough ink, but no direction).
    const char* layout[5] = {
        "SSSSS",
        "SSSSS",
        "FSFSS",  // (0,2) touches the border; (2,2) is enclosed
        "BFSSS",  // (1,3) is reached only through the flat block (0,3)
        "SSSSS",
    };
    auto paint = [&](work_fixture& w) {
        for (std::int32_t y = 0; y < 72; ++y)
            for (std::int32_t x = 0; x < 72; ++x) {
                // A block reads pixels 14 b + 1 .. 14 b + 14 on both axes.
                const std::int32_t bx = (x - 1) / 14, by = (y - 1) / 14;
                const char kind = bx < 5 && by < 5 ? layout[by][bx] : 'S';
                const bool odd = x % 2 == 1;
                w.at(x, y) = kind == 'F' ? (odd ? 20 : 0) : kind == 'B' ? 200 : (odd ? 200 : 0);
            }
    };
    work_fixture computed(72, 72);
    paint(computed);
    // A contrast of 0 makes the threshold 0: no block is swept.
    block_orientation(computed.buffers.row_table, 72, 72, BLOCK_SIDE, computed.buffers.direction_map,
                      computed.buffers.block_energy, 0);
    work_fixture swept(72, 72);
    paint(swept);
    swept.orient();

    EXPECT_EQ(computed.code(0, 3), 8);
    EXPECT_GT(computed.buffers.block_energy[3][0], computed.buffers.block_energy[0][0]);
    for (std::int32_t by = 0; by < 6; ++by)
        for (std::int32_t bx = 0; bx < 6; ++bx) {
            const bool measured = bx < 5 && by < 5;
            EXPECT_EQ(computed.code(bx, by) == 8, !measured || layout[by][bx] == 'B') << bx << "," << by;
            const bool cleared = (bx == 0 && by == 2) || (bx == 1 && by == 3);
            EXPECT_EQ(swept.code(bx, by), cleared ? 8 : computed.code(bx, by)) << bx << "," << by;
        }
}

// ----------------------------------------------- direction regularisation

namespace {

// Loads a region of block codes (one string per block row) into the
// direction map; the grid has one more row and column than the region.
struct map_fixture {
    std::uint8_t map[DIRECTION_MAP_STRIDE * DIRECTION_MAP_STRIDE];
    std::int32_t nx = 0, ny = 0;
    std::vector<std::vector<std::uint8_t>> copy_rows;
    std::vector<std::uint8_t*> copy;

    explicit map_fixture(const std::vector<std::string>& rows) {
        std::memset(map, DIRECTION_NONE, sizeof map);
        ny = static_cast<std::int32_t>(rows.size());
        nx = static_cast<std::int32_t>(rows[0].size());
        for (std::int32_t y = 0; y < ny; ++y)
            for (std::int32_t x = 0; x < nx; ++x) at(x, y) = static_cast<std::uint8_t>(rows[y][x] - '0');
        copy_rows.assign(ny + 1, std::vector<std::uint8_t>(nx + 1, 0xEE));
        for (auto& r : copy_rows) copy.push_back(r.data());
    }
    std::uint8_t& at(std::int32_t x, std::int32_t y) { return map[y * DIRECTION_MAP_STRIDE + x]; }
    void regularise() { regularise_directions(map, copy.data(), nx + 1, ny + 1); }
    std::string row(std::int32_t y) {
        std::string s;
        for (std::int32_t x = 0; x < nx; ++x) s += static_cast<char>('0' + at(x, y));
        return s;
    }
};

}  // namespace

TEST(Regularisation, CircularMeanIsNotAMajorityVote) {
    map_fixture a({"000", "040", "000"});
    a.regularise();
    EXPECT_EQ(a.at(1, 1), 1);  // eight -4 and one 0: mean -32 / 9 rounds to -3

    map_fixture b({"444", "404", "444"});
    b.regularise();
    EXPECT_EQ(b.at(1, 1), 4);  // eight +4: mean 32 / 9 rounds to 4
}

TEST(Regularisation, WeakBlocksNeedFourResolvedNeighbours) {
    // The 3 at (2,2) has only 4 or 5 directions around it, itself included,
    // so pass A marks it weak.
    map_fixture three({"00000", "00000", "88388", "88888"});
    three.regularise();
    EXPECT_EQ(three.at(2, 2), 8);  // three resolved neighbours

    map_fixture four({"00000", "00000", "88388", "80888"});
    four.regularise();
    // Four resolved neighbours, each -3: mean -3 + 0.5 truncates to -2 (pass
    // A, counting the block itself, would have made it -1).
    EXPECT_EQ(four.at(2, 2), 1);
}

TEST(Regularisation, UnreliableBlockTakesTheMostFrequentDirectionAround) {
    // Four 1s and four 3s around the 9, each kept by pass A (their mean
    // differences round to 0): the lower code wins the tie.
    map_fixture m({"00003", "01133", "01933", "01333", "00333"});
    m.regularise();
    EXPECT_EQ(m.row(1).substr(1, 3), "113");
    EXPECT_EQ(m.row(2).substr(1, 3), "113");
    EXPECT_EQ(m.row(3).substr(1, 3), "133");

    // Five directions around are enough (two of them resolved in pass B),
    // four are not; nothing below lets the hole filling undo it.
    map_fixture five({"11111", "11111", "11911", "88888"});
    five.regularise();
    EXPECT_EQ(five.at(2, 2), 1);
    map_fixture four({"11111", "11111", "11981", "88888"});
    four.regularise();
    EXPECT_EQ(four.at(2, 2), 8);
}

TEST(Regularisation, RegionsWithoutInteriorOnlyLoseTheirUnreliableCodes) {
    map_fixture row({"19379"});
    row.regularise();
    EXPECT_EQ(row.row(0), "18378");
    map_fixture two({"19", "93"});
    two.regularise();
    EXPECT_EQ(two.row(0) + two.row(1), "1883");
}

TEST(HoleFilling, OuterRingFollowsTheRingInsideIt) {
    // Column 1 gives the left edge: equal outer neighbours win, else the
    // middle one, and any 8 makes 8.  Corners keep their codes.
    map_fixture m({"5888885", "8288888", "8588888", "8288888", "8388888", "8888888", "5888885"});
    fill_direction_holes(m.map, m.nx, m.ny);
    EXPECT_EQ(m.at(0, 0), 5);
    EXPECT_EQ(m.at(0, 2), 2);  // 2, 5, 2
    EXPECT_EQ(m.at(0, 3), 2);  // 5, 2, 3: the middle
    EXPECT_EQ(m.at(0, 4), 8);  // 2, 3, 8
    EXPECT_EQ(m.at(0, 6), 5);
}

TEST(HoleFilling, HoleTakesTheNearestDirectionWhenAllFourSidesHaveOne) {
    struct placement {
        std::int32_t dx, dy;  // from the hole
        char code;
    };
    struct {
        const char* name;
        std::vector<placement> blocks;
        std::uint8_t expected;
    } const cases[] = {
        {"nothing below", {{0, -1, '2'}, {-2, 0, '2'}, {4, 0, '2'}}, 8},
        {"nothing to the left", {{0, -1, '2'}, {0, 1, '3'}, {0, 3, '5'}, {4, 0, '2'}}, 8},
        {"above at 1 beats below", {{0, -1, '6'}, {0, 3, '5'}, {-2, 0, '1'}, {4, 0, '7'}}, 6},
        // The farthest block below is the first candidate, and only a
        // strictly nearer one replaces it.
        {"left at 2 beats the farthest below at 3",
         {{0, -4, '4'}, {0, 1, '3'}, {0, 3, '5'}, {-2, 0, '1'}, {4, 0, '7'}}, 1},
        {"farthest below at 5, the others no nearer",
         {{0, -5, '2'}, {0, 1, '3'}, {0, 5, '1'}, {-5, 0, '4'}, {5, 0, '4'}}, 1},
    };
    for (const auto& c : cases) {
        // 13 x 13 region, hole at (6,6); the ring stays all 8.
        std::vector<std::string> rows(13, std::string(13, '8'));
        for (const placement& p : c.blocks) rows[6 + p.dy][6 + p.dx] = p.code;
        map_fixture m(rows);
        fill_direction_holes(m.map, m.nx, m.ny);
        EXPECT_EQ(m.at(6, 6), c.expected) << c.name;
    }
}

// ------------------------------------------------------ ridge binarisation

TEST(RidgeKernels, TableKeepsItsSymmetries) {
    const auto& k = RIDGE_KERNELS;
    for (std::int32_t c = 0; c < 8; ++c) {
        std::int32_t sum = 0;
        for (std::int32_t r = 0; r < 7; ++r)
            for (std::int32_t s = 0; s < 7; ++s) {
                sum += k[c][r][s];
                EXPECT_EQ(k[c][r][s], k[c][6 - r][6 - s]) << "half turn, code " << c << " at " << r << "," << s;
            }
        EXPECT_EQ(sum, 0) << "code " << c;
    }
    for (std::int32_t r = 0; r < 7; ++r)
        for (std::int32_t s = 0; s < 7; ++s) {
            EXPECT_EQ(k[4][r][s], k[0][s][r]) << r << "," << s;
            EXPECT_EQ(k[3][r][s], k[1][s][r]) << r << "," << s;
            EXPECT_EQ(k[7][r][s], k[1][r][6 - s]) << r << "," << s;
            EXPECT_EQ(k[6][r][s], k[2][r][6 - s]) << r << "," << s;
            EXPECT_EQ(k[5][r][s], k[3][r][6 - s]) << r << "," << s;
        }
    // The relations leave a few entries free: anchor them.
    EXPECT_EQ(k[0][3][3], 212);
    EXPECT_EQ(k[0][0][0], -64);
    EXPECT_EQ(k[0][3][0], -254);
    EXPECT_EQ(k[1][0][0], 17);
    EXPECT_EQ(k[1][3][3], 226);
    EXPECT_EQ(k[1][0][6], -189);
    EXPECT_EQ(k[2][3][3], 204);
    EXPECT_EQ(k[2][0][5], -245);
    EXPECT_EQ(k[2][0][0], 0);
    const std::int32_t thresholds[8] = {2332, 2464, 2358, 2464, 2332, 2464, 2358, 2464};
    for (std::int32_t c = 0; c < 8; ++c) EXPECT_EQ(RIDGE_THRESHOLDS[c], thresholds[c]);
}

TEST(Binarisation, FlatImageHasNoRidgeWhateverTheDirection) {
    for (std::uint8_t code = 0; code <= 8; ++code) {
        work_fixture w(40, 40, 200);
        w.set_all_codes(code);
        EXPECT_EQ(w.binarise(), 1);
        for (std::uint8_t v : w.image) ASSERT_EQ(v, 0) << "code " << int(code);
    }
}

TEST(Binarisation, SingleImpulseReproducesTheKernel) {
    // A pixel of 255 gives J(x, y) = 255 x K[c][y0 - y + 3][x0 - x + 3]:
    // above the threshold exactly where that entry exceeds T / 255.
    const std::int32_t x0 = 20, y0 = 17;
    for (std::int32_t c = 0; c < 8; ++c) {
        work_fixture w(40, 40);
        w.set_all_codes(static_cast<std::uint8_t>(c));
        w.at(x0, y0) = 255;
        ASSERT_EQ(w.binarise(), 1);
        for (std::int32_t y = 0; y < 40; ++y)
            for (std::int32_t x = 0; x < 40; ++x) {
                const std::int32_t r = y0 - y + 3, s = x0 - x + 3;
                const bool near = r >= 0 && r < 7 && s >= 0 && s < 7;
                const bool ridge = near && 255 * RIDGE_KERNELS[c][r][s] > RIDGE_THRESHOLDS[c];
                ASSERT_EQ(w.at(x, y), ridge ? 255 : 0) << "code " << c << " at " << x << "," << y;
            }
    }
    // Value 1: every response is below every threshold.  Value 11 meets
    // the threshold of code 0 exactly at the centre (11 x 212 = 2332), which
    // is not enough; 12 exceeds it there and only there.
    struct {
        std::uint8_t code, value;
        bool centre_ridge;
    } const levels[] = {{1, 1, false}, {0, 11, false}, {0, 12, true}, {4, 12, true}};
    for (const auto& level : levels) {
        work_fixture w(40, 40);
        w.set_all_codes(level.code);
        w.at(x0, y0) = level.value;
        w.binarise();
        for (std::int32_t y = 0; y < 40; ++y)
            for (std::int32_t x = 0; x < 40; ++x)
                ASSERT_EQ(w.at(x, y), level.centre_ridge && x == x0 && y == y0 ? 255 : 0)
                    << int(level.value) << " at " << x << "," << y;
    }
}

TEST(Binarisation, FiltersOnlyTheInnerAreaFromSmoothedValues) {
    // h = 45, w = 50: rows 5..38 and columns 5..43 are filtered.
    const std::int32_t width = 50, height = 45;
    std::mt19937 random(7);
    work_fixture w(width, height);
    for (auto& v : w.image) v = static_cast<std::uint8_t>(random() % 256);
    for (std::int32_t by = 0; by < 4; ++by)
        for (std::int32_t bx = 0; bx < 4; ++bx) w.code(bx, by) = static_cast<std::uint8_t>(random() % 9);
    const std::vector<std::uint8_t> input = w.image;
    ASSERT_EQ(w.binarise(), 1);

    std::int32_t ridge_on_last_row = 0, ridge_on_last_column = 0;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint8_t expected = 0;
            const std::int32_t c = w.code(x / 14, y / 14);
            if (x >= 5 && x <= 43 && y >= 5 && y <= 38 && c < 8) {
                std::int32_t j = 0;
                for (std::int32_t r = 0; r < 7; ++r)
                    for (std::int32_t s = 0; s < 7; ++s)
                        j += RIDGE_KERNELS[c][r][s] * input[(y + r - 3) * width + (x + s - 3)];
                expected = j > RIDGE_THRESHOLDS[c] ? 255 : 0;
            }
            ASSERT_EQ(w.at(x, y), expected) << x << "," << y;
            if (expected != 0 && y == 38) ++ridge_on_last_row;
            if (expected != 0 && x == 43) ++ridge_on_last_column;
        }
    EXPECT_GT(ridge_on_last_row, 0);
    EXPECT_GT(ridge_on_last_column, 0);
}

TEST(Binarisation, CodeAboveEightFails) {
    work_fixture w(30, 30, 10);
    w.set_all_codes(0);
    w.code(1, 1) = 9;
    EXPECT_EQ(w.binarise(), -1);
}

// ---------------------------------------------------------- whole stages

TEST(ExtractionStages, TinyImagesStayInsideTheirBuffers) {
    // The sanitizer build catches any access beside the exact-size image.
    const std::int32_t sizes[][2] = {{1, 1}, {1, 30}, {30, 1}, {4, 4}, {5, 5}, {11, 12}, {12, 11},
                                     {12, 12}, {15, 15}, {16, 16}, {28, 29}, {29, 43}};
    for (const auto& size : sizes) {
        work_fixture w(size[0], size[1]);
        std::mt19937 random(static_cast<unsigned>(size[0] * 100 + size[1]));
        for (auto& v : w.image) v = static_cast<std::uint8_t>(random() % 256);
        w.smooth();
        w.orient();
        w.regularise();
        // Binarisation refuses a code above 8: none may survive regularisation.
        EXPECT_EQ(w.binarise(), 1);
        for (std::int32_t y = 0; y < size[1]; ++y)
            for (std::int32_t x = 0; x < size[0]; ++x) {
                const std::uint8_t v = w.at(x, y);
                ASSERT_TRUE(v == 0 || v == 255);
                if (x < 5 || x > size[0] - 7 || y < 5 || y > size[1] - 7) {
                    ASSERT_EQ(v, 0);
                }
            }
    }
}

TEST(ExtractionStages, SampleImagesBinariseWithEveryBlockResolved) {
    QV_REQUIRE_SAMPLE_DATA();
    const std::vector<std::string> files = qv_test::sample_images("fvc2002-db1b");
    ASSERT_FALSE(files.empty());
    for (std::size_t i = 0; i < files.size() && i < 8; ++i) {
        qv_test::gray_image g;
        ASSERT_TRUE(qv_test::read_gray_tiff(files[i], &g)) << files[i];
        // The centre 300 x 360, inverted as the extraction starts.
        const std::int32_t w = 300, h = 360, x0 = (g.width - w) / 2, y0 = (g.height - h) / 2;
        ASSERT_GE(x0, 0);
        ASSERT_GE(y0, 0);
        work_fixture f(w, h);
        for (std::int32_t y = 0; y < h; ++y)
            for (std::int32_t x = 0; x < w; ++x)
                f.at(x, y) = static_cast<std::uint8_t>(255 - g.pixels[(y0 + y) * g.width + x0 + x]);
        f.smooth();
        f.orient();
        f.regularise();
        std::int32_t directional = 0;
        for (std::int32_t by = 0; by < f.buffers.bh; ++by)
            for (std::int32_t bx = 0; bx < f.buffers.bw; ++bx) {
                ASSERT_LE(f.code(bx, by), 8) << files[i];
                if (f.code(bx, by) < 8) ++directional;
            }
        EXPECT_GT(directional, 100) << files[i];
        ASSERT_EQ(f.binarise(), 1) << files[i];
        std::size_t ridge = 0;
        for (std::uint8_t v : f.image) {
            ASSERT_TRUE(v == 0 || v == 255);
            ridge += v != 0;
        }
        // Ridges and valleys take roughly equal shares of a finger.
        EXPECT_GT(ridge, f.image.size() / 10) << files[i];
        EXPECT_LT(ridge, f.image.size() / 2) << files[i];
    }
}
