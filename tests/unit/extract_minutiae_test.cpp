// Minutiae extraction after binarisation: contour tracing and detection,
// the filters of false minutiae, the ridge gap check, and the driver's
// hand-over into the feature context.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/feature_context.h"
#include "extract/extract_minutiae.h"
#include "extract/extraction_output.h"
#include "extract/minutia_detection.h"
#include "extract/minutia_filters.h"
#include "extract/pixel_maps.h"
#include "support/test_support.h"

using namespace qv;

namespace {

// A hand-made binary work image (0 background, non-zero ridge) with its
// row table; the pixels are an exactly sized heap buffer, so a stray read
// or write shows under the address sanitiser.
struct work_image {
    int width, height;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t*> rows;

    work_image(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 0), rows(h) {
        for (int y = 0; y < h; ++y) rows[y] = pixels.data() + static_cast<std::size_t>(y) * w;
    }
    std::uint8_t& at(int x, int y) { return rows[y][x]; }
    void fill(int x0, int y0, int x1, int y1, std::uint8_t v) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) at(x, y) = v;
    }
    binary_image view() { return binary_image{rows.data(), width, height}; }
};

struct detection {
    std::vector<raw_minutia> minutiae;
};

detection detect(work_image& image) {
    std::vector<std::uint32_t> codes(CONTOUR_BUFFER_WORDS);
    raw_minutia raw[RAW_MINUTIA_CAPACITY];
    std::int32_t count = -1;
    detect_minutiae(image.rows.data(), image.width, image.height, raw, &count, codes.data());
    return detection{std::vector<raw_minutia>(raw, raw + count)};
}

raw_minutia make_minutia(int x, int y, int kind, int octant, float angle = 0.0f) {
    raw_minutia m;
    m.x = x;
    m.y = y;
    m.octant = octant;
    m.kind = kind;
    m.angle = angle;
    return m;
}

bool has_minutia_near(const detection& d, int kind, int x, int y, int tolerance) {
    return std::any_of(d.minutiae.begin(), d.minutiae.end(), [&](const raw_minutia& m) {
        return m.kind == kind && std::abs(m.x - x) <= tolerance && std::abs(m.y - y) <= tolerance;
    });
}

// A one-pixel-thick serpentine: `segments` rows of x = 10..289, three rows
// apart, joined alternately at the right and the left end.  Its outline
// has 562 * segments - 3 points.
work_image serpentine(int segments) {
    work_image image(300, 110);
    int y = 5;
    for (int s = 0; s < segments; ++s, y += 3) {
        image.fill(10, y, 289, y, 255);
        if (s < segments - 1) image.fill(s % 2 == 0 ? 289 : 10, y + 1, s % 2 == 0 ? 289 : 10, y + 2, 255);
    }
    return image;
}

}  // namespace

// ---------------------------------------------------------------------------
// Contour tracing and detection

TEST(MinutiaDetection, OnlyRidgesOnScannedRowsAreTracedAndShortOutlinesAreMarked32) {
    work_image image(20, 20);
    image.at(16, 5) = 255;              // isolated, on scanned row 5: outline of 2 points
    image.fill(3, 6, 12, 8, 255);       // rows 6..8 touch no scanned row (1, 5, 9, ...)
    const detection d = detect(image);
    EXPECT_TRUE(d.minutiae.empty());
    EXPECT_EQ(image.at(16, 5), MARK_SHORT_OUTLINE);
    for (int y = 6; y <= 8; ++y)
        for (int x = 3; x <= 12; ++x) ASSERT_EQ(image.at(x, y), 255) << x << "," << y;
}

TEST(MinutiaDetection, OutlinesOfAtMost36PointsAreNotAnalysed) {
    // A segment of L pixels has an outline of 2L - 1 points; a pixel below
    // its start adds one point.
    struct shape {
        int length;
        bool foot;
        std::uint8_t expected_mark;
    };
    for (const shape s : {shape{18, true, MARK_SHORT_OUTLINE}, shape{19, false, MARK_OUTLINE}}) {
        work_image image(40, 12);
        image.fill(5, 5, 5 + s.length - 1, 5, 255);
        if (s.foot) image.at(5, 6) = 255;
        detect(image);
        for (int x = 5; x < 5 + s.length; ++x) ASSERT_EQ(image.at(x, 5), s.expected_mark) << s.length;
        if (s.foot) {
            EXPECT_EQ(image.at(5, 6), s.expected_mark);
        }
    }
}

TEST(MinutiaDetection, RoundedRidgeBandHasOneEndingAtEachTipPointingIntoTheRidge) {
    // Band of radius 3.5 around the segment (40, 25)-(120, 25).  The outline
    // starts on the left cap, so that corner runs across the end of the
    // closed outline and must still yield one minutia.
    work_image image(160, 50);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 160; ++x) {
            const double cx = std::min(120.0, std::max(40.0, static_cast<double>(x)));
            if (std::hypot(x - cx, y - 25.0) <= 3.5) image.at(x, y) = 255;
        }
    const detection d = detect(image);
    ASSERT_EQ(d.minutiae.size(), 2u);
    const raw_minutia& right = d.minutiae[0];
    const raw_minutia& left = d.minutiae[1];
    EXPECT_EQ(right.kind, 1);
    EXPECT_EQ(left.kind, 1);
    EXPECT_NEAR(right.x, 123, 1);
    EXPECT_EQ(right.y, 25);
    EXPECT_NEAR(left.x, 37, 1);
    EXPECT_EQ(left.y, 25);
    EXPECT_NEAR(std::fabs(right.angle), 3.14159, 0.1);  // points left, back along the band
    EXPECT_NEAR(left.angle, 0.0, 0.1);                  // points right
    EXPECT_EQ(right.octant, 2);
    EXPECT_EQ(left.octant, 6);
    // Outline pixels carry the long-outline mark, the inside stays 255.
    EXPECT_EQ(image.at(80, 22), MARK_OUTLINE);
    EXPECT_EQ(image.at(80, 25), 255);
}

TEST(MinutiaDetection, OutlinesNearTheContourCapacityWrapOrTruncate) {
    // 32 segments: 17981 points, closed, the start's end found through the
    // wrap-around; 33 segments: 18543 points, cut at the buffer's end, so
    // the start's end (reached last) is lost but the far end is found.
    {
        work_image image = serpentine(32);
        const detection d = detect(image);
        EXPECT_TRUE(has_minutia_near(d, 1, 10, 5, 0));
        EXPECT_TRUE(has_minutia_near(d, 1, 10, 98, 0));
    }
    {
        work_image image = serpentine(33);
        const detection d = detect(image);
        EXPECT_FALSE(has_minutia_near(d, 1, 10, 5, 2));
        EXPECT_TRUE(has_minutia_near(d, 1, 289, 101, 0));
        EXPECT_EQ(image.at(200, 101), MARK_OUTLINE);  // traced to the end
    }
}

namespace {

// Every field of every minutia folded into one number, for pinning whole
// detections exactly.
std::uint64_t detection_digest(const detection& d) {
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&h](std::uint32_t v) {
        h ^= v;
        h *= 1099511628211ull;
    };
    for (const raw_minutia& m : d.minutiae) {
        std::uint32_t angle_bits;
        std::memcpy(&angle_bits, &m.angle, sizeof angle_bits);
        mix(static_cast<std::uint32_t>(m.x));
        mix(static_cast<std::uint32_t>(m.y));
        mix(static_cast<std::uint32_t>(m.kind));
        mix(static_cast<std::uint32_t>(m.octant));
        mix(angle_bits);
    }
    return h;
}

}  // namespace

TEST(MinutiaDetection, LongOutlinesGiveExactlyTheMinutiaeOfAFullCodePerPoint) {
    // The contour buffer keeps a byte per point and rebuilds positions; the
    // figures were taken when it kept every point's full code, for a closed
    // outline read through the wrap-around and for a truncated one whose
    // last slot was overwritten many times.
    struct pinned {
        int segments;
        std::size_t count;
        std::uint64_t digest;
    };
    for (const pinned& c : {pinned{32, 64, 37080235624747627ull}, pinned{33, 64, 9165674679857951915ull}}) {
        work_image image = serpentine(c.segments);
        const detection d = detect(image);
        EXPECT_EQ(d.minutiae.size(), c.count) << c.segments;
        EXPECT_EQ(detection_digest(d), c.digest) << c.segments;
    }
}

TEST(MinutiaDetection, StopsWhenTheRawMinutiaArrayIsFull) {
    // 990 segments of 19 pixels, two endings each, in scan order.
    work_image image(300, 360);
    for (int y = 1; y < 359; y += 4)
        for (int j = 0; j < 11; ++j) image.fill(10 + 25 * j, y, 28 + 25 * j, y, 255);
    const detection d = detect(image);
    ASSERT_EQ(d.minutiae.size(), static_cast<std::size_t>(RAW_MINUTIA_CAPACITY));
    // 128 segments = 11 full rows (y = 1..41) and 7 of row 45; nothing later
    // is traced.
    EXPECT_EQ(d.minutiae.back().y, 45);
    EXPECT_EQ(image.at(10 + 25 * 6, 45), MARK_OUTLINE);
    EXPECT_EQ(image.at(10 + 25 * 7, 45), 255);
}

TEST(MinutiaDetection, ImagesWithoutBorderOrTinyStayInside) {
    // Ridge everywhere up to the image edge, and the smallest sizes.
    for (const int side : {1, 2, 3, 4, 7}) {
        work_image image(side, side);
        image.fill(0, 0, side - 1, side - 1, 255);
        detect(image);
    }
    work_image image(30, 30);
    image.fill(0, 0, 29, 29, 255);
    image.fill(10, 3, 20, 20, 0);  // a hole whose outline runs along the edges
    const detection d = detect(image);
    for (const raw_minutia& m : d.minutiae) {
        EXPECT_GE(m.x, 0);
        EXPECT_LT(m.x, 30);
    }
}

TEST(MinutiaDetection, TurnDifferenceFoldsIntoMinus3To4) {
    const int cases[][3] = {{0, 0, 0}, {1, 0, 1}, {0, 1, -1}, {7, 0, -1}, {0, 7, 1},
                            {4, 0, 4}, {0, 4, 4}, {3, 0, 3}, {0, 3, -3}, {6, 2, 4}};
    for (const auto& c : cases) EXPECT_EQ(turn_difference(c[0], c[1]), c[2]) << c[0] << "-" << c[1];
}

TEST(MinutiaDetection, LineDirectionPointsFromTheMiddleToTheLastPoint) {
    // A vertical line has the capped slope 1e6, one millionth off pi / 2.
    struct line_case {
        int dx, dy;
        float expected;
    };
    const float pi = 3.14159265358979f;
    for (const line_case c : {line_case{1, 0, 0.0f}, line_case{-1, 0, pi}, line_case{0, 1, pi / 2},
                              line_case{0, -1, -pi / 2}, line_case{1, 1, pi / 4}}) {
        std::uint32_t codes[18];
        for (int k = 0; k < 18; ++k) codes[k] = contour_code(100 + k * c.dx, 100 + k * c.dy, 0);
        EXPECT_NEAR(line_direction(codes, 18), c.expected, 2e-6) << c.dx << "," << c.dy;
    }
}

// ---------------------------------------------------------------------------
// Sorting and broken ridges

TEST(MinutiaSorting, OrdersByRowThenColumn) {
    std::vector<raw_minutia> raw = {make_minutia(5, 9, 1, 0), make_minutia(3, 2, 2, 1),
                                    make_minutia(1, 9, 1, 2), make_minutia(8, 2, 1, 3),
                                    make_minutia(0, 4, 2, 4)};
    sort_minutiae(raw.data(), static_cast<std::int32_t>(raw.size()));
    const int expected[][2] = {{3, 2}, {8, 2}, {0, 4}, {1, 9}, {5, 9}};
    for (std::size_t i = 0; i < raw.size(); ++i) {
        EXPECT_EQ(raw[i].x, expected[i][0]);
        EXPECT_EQ(raw[i].y, expected[i][1]);
    }
    sort_minutiae(raw.data(), 0);
}

TEST(MinutiaSorting, RowWindowCoversTheReachAndStaysInTheArray) {
    std::vector<raw_minutia> raw;
    for (const int y : {0, 10, 20, 30, 60}) raw.push_back(make_minutia(0, y, 1, 0));
    const int n = static_cast<int>(raw.size());
    std::int32_t lo, hi;
    row_window(raw.data(), n, 2, 16, &lo, &hi);  // y = 20: 10 and 30 in reach
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 4);
    row_window(raw.data(), n, 0, 16, &lo, &hi);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 2);
    row_window(raw.data(), n, 4, 16, &lo, &hi);
    EXPECT_EQ(lo, 3);
    EXPECT_EQ(hi, 3);
    row_window(raw.data(), 1, 0, 16, &lo, &hi);  // a single minutia has no neighbour
    EXPECT_GT(lo, hi);
}

TEST(BrokenRidges, FacingEndingPairsAreRemoved) {
    const float pi = 3.14159265358979f;
    const float degree = pi / 180;
    struct pair_case {
        const char* name;
        int x1;
        float angle0, angle1;
        std::uint8_t between;  // pixel on the walk between them
        bool removed;
    };
    const pair_case cases[] = {
        {"5 apart, 180 degrees", 25, 2.0f, 2.0f - pi, 0, true},
        {"5 apart, the smaller angle first", 25, 2.0f - pi, 2.0f, 0, true},
        {"5 apart, 130 degrees", 25, 2.0f, 2.0f - 130 * degree, 0, false},
        {"12 apart across background", 32, pi, 0.0f, 0, true},
        {"12 apart across their own outline", 32, pi, 0.0f, MARK_OUTLINE, false},
        {"12 apart, ridges not running away", 32, 0.0f, pi, 0, false},
        {"17 apart", 37, pi, 0.0f, 0, false},
    };
    for (const pair_case& c : cases) {
        work_image image(60, 40);
        image.at(20, 20) = MARK_OUTLINE;
        image.at(c.x1, 20) = MARK_SHORT_OUTLINE;
        image.at(26, 20) = c.between;
        raw_minutia raw[2] = {make_minutia(20, 20, 1, 0, c.angle0), make_minutia(c.x1, 20, 1, 0, c.angle1)};
        remove_broken_ridges(image.view(), raw, 2);
        const int expected = c.removed ? -1 : 1;
        EXPECT_EQ(raw[0].kind, expected) << c.name;
        EXPECT_EQ(raw[1].kind, expected) << c.name;
    }
}

TEST(BrokenRidges, TheNearestFacingEndingIsPairedAmongTheFirst20) {
    const float pi = 3.14159265358979f;
    work_image image(80, 40);
    {
        // Three in a row: the middle one pairs with the nearer neighbour.
        raw_minutia raw[3] = {make_minutia(20, 20, 1, 0, pi), make_minutia(26, 20, 1, 0, 0.0f),
                              make_minutia(29, 20, 1, 0, 0.0f)};
        remove_broken_ridges(image.view(), raw, 3);
        EXPECT_EQ(raw[0].kind, -1);
        EXPECT_EQ(raw[1].kind, -1);
        EXPECT_EQ(raw[2].kind, 1);
    }
    {
        // 25 facing candidates above; only the first 20 (the far ones) count.
        std::vector<raw_minutia> raw;
        for (int k = 0; k < 20; ++k) raw.push_back(make_minutia(40 + (k % 2 == 0 ? -15 : 15), 10 + k / 4, 1, 0, 0.0f));
        for (int k = 0; k < 5; ++k) raw.push_back(make_minutia(38 + k, 19, 1, 0, 0.0f));
        raw.push_back(make_minutia(40, 20, 1, 0, pi));
        const int n = static_cast<int>(raw.size());
        remove_broken_ridges(image.view(), raw.data(), n);
        EXPECT_EQ(raw[n - 1].kind, 1);
        for (int k = 20; k < 25; ++k) EXPECT_EQ(raw[k].kind, 1);
    }
}

// ---------------------------------------------------------------------------
// False bifurcations

TEST(FalseBifurcations, SpurRootIsRemovedUnlessTheBranchReaches9Pixels) {
    for (const int length : {0, 8, 9}) {
        work_image image(40, 40);
        image.fill(20, 20, 20 + length, 20, 255);
        raw_minutia raw[1] = {make_minutia(20, 20, 2, 2)};
        remove_false_bifurcations(image.view(), raw, 1);
        EXPECT_EQ(raw[0].kind, length >= 9 ? 2 : -2) << length;
    }
}

TEST(FalseBifurcations, CloseBifurcationsJoinedByRidgeAreRemoved) {
    struct pair_case {
        const char* name;
        int x1, octant0, octant1;
        bool gap;
        int kind0, kind1;
    };
    const pair_case cases[] = {
        {"6 apart on one ridge", 36, 6, 2, false, -2, -2},
        {"6 apart across a gap", 36, 6, 2, true, 2, 2},
        {"12 apart, octants one step apart", 42, 2, 3, false, -2, -2},
        {"12 apart, octants 2 and 6, second to the right", 42, 2, 6, false, 2, 2},
        {"8 apart, octants 2 and 6: still close, removed", 38, 2, 6, false, -2, -2},
        {"9 apart, octants 2 and 6: near, kept", 39, 2, 6, false, 2, 2},
        {"16 apart, octants one step apart: still near", 46, 2, 3, false, -2, -2},
        {"17 apart", 47, 2, 3, false, 2, 2},
    };
    for (const pair_case& c : cases) {
        work_image image(100, 60);
        image.fill(10, 10, 80, 40, 255);  // long ridge in every direction
        if (c.gap) image.fill(33, 10, 33, 40, 0);
        raw_minutia raw[2] = {make_minutia(30, 25, 2, c.octant0), make_minutia(c.x1, 25, 2, c.octant1)};
        remove_false_bifurcations(image.view(), raw, 2);
        EXPECT_EQ(raw[0].kind, c.kind0) << c.name;
        EXPECT_EQ(raw[1].kind, c.kind1) << c.name;
    }
    {
        // A spur root removed in the first pass is no partner any more.
        work_image image(100, 60);
        image.fill(10, 10, 70, 40, 255);
        raw_minutia raw[2] = {make_minutia(64, 25, 2, 6), make_minutia(70, 25, 2, 2)};
        remove_false_bifurcations(image.view(), raw, 2);
        EXPECT_EQ(raw[0].kind, 2);
        EXPECT_EQ(raw[1].kind, -2);
    }
}

TEST(FalseBifurcations, CrossingsAndSides) {
    work_image image(20, 5);
    image.fill(0, 2, 19, 2, 255);
    image.at(5, 2) = 0;
    image.at(6, 2) = 0;
    EXPECT_EQ(count_crossings(image.view(), 2, 2, 10, 2), 2);
    EXPECT_EQ(count_crossings(image.view(), 5, 2, 10, 2), 2);  // starts in background
    EXPECT_EQ(count_crossings(image.view(), 7, 2, 15, 2), 0);
    EXPECT_FALSE(lies_toward(2, 3, 0, 0, 5, 0));  // octants too close
    EXPECT_TRUE(lies_toward(2, 6, 0, 0, 5, 0));
    EXPECT_FALSE(lies_toward(2, 6, 0, 0, -5, 0));
    EXPECT_TRUE(lies_toward(1, 5, 0, 0, 3, -3));
    EXPECT_FALSE(lies_toward(1, 5, 0, 0, 3, 1));
    EXPECT_TRUE(lies_toward(4, 0, 0, 0, 0, 2));
}

// ---------------------------------------------------------------------------
// Edge fragments

TEST(EdgeFragments, ShortFragmentsAtTheSideBordersAreRemoved) {
    // Width 120: ends pointing left count below x = 20, right above x = 100.
    struct fragment_case {
        const char* name;
        int x0, x1;           // a one-pixel line on row 30
        int octant1;          // octant of the right end
        int spur_top;         // top row of a spur at x = 25, or 0
        bool removed;
    };
    const fragment_case cases[] = {
        {"left end at w/6 - 1", 19, 30, 2, 0, true},
        {"left end at w/6", 20, 31, 2, 0, false},
        {"partner facing the wrong way", 19, 30, 3, 0, false},
        {"outline of 149 points", 19, 93, 2, 0, true},
        {"outline of 151 points", 19, 94, 2, 0, false},
        {"outline within 5 rows", 19, 30, 2, 25, true},
        {"outline leaving the 5-row band", 19, 30, 2, 24, false},
        {"right end above 5w/6", 90, 101, 2, 0, true},
        {"right end at 5w/6", 89, 100, 2, 0, false},
    };
    for (const fragment_case& c : cases) {
        work_image image(120, 60);
        image.fill(c.x0, 30, c.x1, 30, MARK_OUTLINE);
        if (c.spur_top != 0) image.fill(25, c.spur_top, 25, 29, MARK_OUTLINE);
        raw_minutia raw[2] = {make_minutia(c.x0, 30, 1, 6), make_minutia(c.x1, 30, 1, c.octant1)};
        std::vector<std::uint32_t> codes(CONTOUR_BUFFER_WORDS);
        remove_edge_fragments(image.view(), raw, 2, codes.data());
        const int kind = c.removed ? -1 : 1;
        EXPECT_EQ(raw[0].kind, kind) << c.name;
        EXPECT_EQ(raw[1].kind, kind) << c.name;
        const std::uint8_t middle = c.removed ? MARK_FRAGMENT : MARK_OUTLINE;
        EXPECT_EQ(image.at(c.x0 + 3, 30), middle) << c.name;
        EXPECT_EQ(image.at(c.x0, 30), c.removed ? MARK_FRAGMENT : MARK_ENDING) << c.name;
    }
}

TEST(EdgeFragments, MarksSurvivorsAndFindsPartnersThroughThem) {
    work_image image(120, 60);
    image.fill(10, 30, 30, 30, MARK_OUTLINE);
    // A bifurcation as the far end closes the fragment at once; an ending
    // already removed (-1) is still marked and serves as a partner.
    raw_minutia raw[4] = {make_minutia(5, 10, -2, 0), make_minutia(50, 10, 0, 0),
                          make_minutia(10, 30, 1, 6), make_minutia(30, 30, 2, 2)};
    std::vector<std::uint32_t> codes(CONTOUR_BUFFER_WORDS);
    remove_edge_fragments(image.view(), raw, 4, codes.data());
    EXPECT_EQ(image.at(5, 10), 0);
    EXPECT_EQ(image.at(50, 10), 0);
    EXPECT_EQ(raw[2].kind, -1);
    EXPECT_EQ(raw[3].kind, -1);
    EXPECT_EQ(image.at(20, 30), MARK_FRAGMENT);

    work_image second(120, 60);
    second.fill(10, 30, 30, 30, MARK_OUTLINE);
    raw_minutia removed_partner[2] = {make_minutia(10, 30, 1, 6), make_minutia(30, 30, -1, 2)};
    remove_edge_fragments(second.view(), removed_partner, 2, codes.data());
    EXPECT_EQ(removed_partner[0].kind, -1);

    std::int32_t octant = 0;
    EXPECT_EQ(find_minutia_at(raw, 4, 2, 5, 10, &octant), 0);  // searched backwards
    EXPECT_EQ(octant, 0);
    EXPECT_EQ(find_minutia_at(raw, 4, 0, 30, 30, &octant), 3);
    EXPECT_EQ(octant, 2);
    EXPECT_EQ(find_minutia_at(raw, 4, 2, 31, 30, &octant), -1);
    EXPECT_EQ(octant, -1);
}

TEST(EdgeFragments, TipTouchingBackgroundOnlyDiagonallyStaysInside) {
    // All four direct neighbours of the ending are ridge; the trace starts
    // with direction 0 and scans the whole neighbourhood.
    work_image image(30, 12);
    image.fill(0, 0, 29, 11, MARK_OUTLINE);
    image.at(2, 4) = 0;
    raw_minutia raw[1] = {make_minutia(1, 5, 1, 6)};
    std::vector<std::uint32_t> codes(CONTOUR_BUFFER_WORDS);
    remove_edge_fragments(image.view(), raw, 1, codes.data());
    EXPECT_EQ(raw[0].kind, 1);
}

// ---------------------------------------------------------------------------
// Ridge gap check

TEST(RidgeGapCheck, KeepsMinutiaeWithOutlinesOnBothSidesOfTheProbe) {
    struct probe_case {
        const char* name;
        int y, octant;
        std::vector<std::pair<int, int>> outline;  // pixels set to 33
        std::uint8_t mark;
        bool kept;
    };
    const std::vector<probe_case> cases = {
        {"up, outline at x - 32 and x + 32", 50, 0, {{18, 42}, {82, 42}}, MARK_OUTLINE, true},
        {"up, left outline at x - 33", 50, 0, {{17, 42}, {82, 42}}, MARK_OUTLINE, false},
        {"up, other marks do not count", 50, 0, {{18, 42}, {82, 42}}, MARK_SHORT_OUTLINE, false},
        {"up, probe row at the top edge", 8, 0, {{40, 1}, {60, 1}}, MARK_OUTLINE, false},
        {"down", 50, 4, {{50, 58}, {51, 58}}, MARK_OUTLINE, true},
        {"right, own row in the first half", 50, 2, {{58, 50}, {58, 82}}, MARK_OUTLINE, true},
        {"right, both in the first half", 50, 2, {{58, 49}, {58, 50}}, MARK_OUTLINE, false},
        {"left, second half from the next row", 50, 6, {{42, 20}, {42, 51}}, MARK_OUTLINE, true},
        {"up-right, far up-left and t + 1 down-right", 50, 1, {{18, 2}, {91, 75}}, MARK_OUTLINE, true},
        {"up-right, t + 2 down-right", 50, 1, {{18, 2}, {92, 76}}, MARK_OUTLINE, false},
        {"up-right, right neighbours count", 50, 1, {{19, 2}, {90, 73}}, MARK_OUTLINE, true},
        {"down-right, second half rises from the probe row", 50, 3, {{40, 76}, {68, 50}}, MARK_OUTLINE, true},
    };
    for (const probe_case& c : cases) {
        work_image image(100, 100);
        for (const auto& p : c.outline) image.at(p.first, p.second) = c.mark;
        raw_minutia raw[2] = {make_minutia(50, c.y, 1, c.octant), make_minutia(50, 50, 0, 9)};
        const std::int32_t removed = check_ridge_gaps(image.view(), raw, 2, 4.0);
        EXPECT_EQ(raw[0].kind, c.kept ? 1 : 0) << c.name;
        EXPECT_EQ(removed, c.kept ? 0 : 1) << c.name;  // the kind-0 record is not counted
    }
}

TEST(RidgeGapCheck, ProbesNearTheImageLimitStayInside) {
    work_image image(12, 12);
    image.fill(0, 0, 11, 11, MARK_OUTLINE);
    std::vector<raw_minutia> raw;
    for (int octant = 0; octant < 9; ++octant)
        for (const int p : {0, 3, 8, 11}) raw.push_back(make_minutia(p, 11 - p, 1, octant));
    check_ridge_gaps(image.view(), raw.data(), static_cast<std::int32_t>(raw.size()), 4.0);
    EXPECT_EQ(raw.back().kind, 0);  // octant 8 is removed
}

// ---------------------------------------------------------------------------
// Hand-over: packed ridge image, minutia codes and list

TEST(RidgeBitsPacking, RowWidthsAndPadding) {
    struct size_case {
        std::uint32_t width, height, bits_width, bits_height;
        std::uint8_t last_byte;  // of each row when every pixel is ridge (0)
    };
    for (const size_case c : {size_case{241, 360, 128, 180, 0xFF}, size_case{300, 361, 152, 180, 0x03},
                              size_case{16, 2, 8, 1, 0x00}, size_case{1, 1, 8, 0, 0xFF}}) {
        EXPECT_EQ(ridge_bits_width_for(c.width), c.bits_width) << c.width;
        EXPECT_EQ(ridge_bits_height_for(c.height), c.bits_height) << c.height;
        const std::vector<std::uint8_t> work(static_cast<std::size_t>(c.width) * c.height, 0);
        const std::size_t row_bytes = c.bits_width / 8;
        std::vector<std::uint8_t> out(row_bytes * c.bits_height + 1, 0xAA);
        pack_ridge_bits(work.data(), c.width, c.height, out.data());
        for (std::uint32_t r = 0; r < c.bits_height; ++r) {
            for (std::size_t b = 0; b + 1 < row_bytes; ++b) ASSERT_EQ(out[r * row_bytes + b], 0x00);
            ASSERT_EQ(out[r * row_bytes + row_bytes - 1], c.last_byte) << c.width << " row " << r;
        }
        EXPECT_EQ(out.back(), 0xAA) << c.width;  // nothing written past the image
    }
}

TEST(RidgeBitsPacking, SamplesEveryOtherPixelOfEveryOtherRowMostSignificantFirst) {
    // Width 20: one full byte (columns 0..14) and 2 samples (16, 18).
    std::vector<std::uint8_t> work(20 * 5, 0);
    work[0] = 255;           // row 0, column 0 -> bit 7 of byte 0
    work[1] = 255;           // odd column: never sampled
    work[18] = 255;          // column 18 -> bit 6 of byte 1
    work[20 + 4] = 255;      // odd row: never sampled
    work[40 + 14] = 255;     // row 2, column 14 -> bit 0 of row 1's byte 0
    work[80 + 2] = 255;      // row 4 of an odd height: dropped
    std::uint8_t out[4];
    pack_ridge_bits(work.data(), 20, 5, out);
    EXPECT_EQ(out[0], 0x80);
    EXPECT_EQ(out[1], 0x7F);
    EXPECT_EQ(out[2], 0x01);
    EXPECT_EQ(out[3], 0x3F);
}

TEST(RidgeBitsPacking, EachSampledColumnSetsItsOwnBitWhateverItsValue) {
    // Width 40: two full bytes of samples and a last byte of 4; every
    // non-zero value counts as no ridge, the marks of the tracer too.
    for (std::uint32_t column = 0; column < 40; ++column) {
        for (const std::uint8_t value : {std::uint8_t{1}, std::uint8_t{33}, std::uint8_t{128}, std::uint8_t{255}}) {
            std::vector<std::uint8_t> work(40 * 2, 0);
            work[column] = value;
            std::uint8_t out[3];
            pack_ridge_bits(work.data(), 40, 2, out);
            std::uint8_t expected[3] = {0, 0, 0x0F};
            if (column % 2 == 0) expected[column / 16] |= static_cast<std::uint8_t>(0x80u >> (column % 16 / 2));
            for (int b = 0; b < 3; ++b) EXPECT_EQ(out[b], expected[b]) << column << " " << int(value) << " byte " << b;
        }
    }
}

TEST(MinutiaCodes, AngleConversionRoundsHalfAwayAndHalvesIntoTurnBytes) {
    const float pi = 3.14159265358979f;
    struct angle_case {
        float radians;
        std::int32_t code;
        std::uint8_t byte;
    };
    for (const angle_case c : {angle_case{pi, 255, 128}, angle_case{-pi, -255, 128}, angle_case{0.0f, 0, 0},
                               angle_case{pi / 2, 128, 64}, angle_case{-pi / 2, -128, 192}}) {
        EXPECT_EQ(encode_angle(c.radians), c.code) << c.radians;
        raw_minutia m = make_minutia(1, 2, 1, 0, c.radians);
        const std::uint32_t code = encode_minutia(m);
        minutia* list = nullptr;
        std::int32_t count = 0;
        ASSERT_EQ(build_minutia_list(&code, 1, &list, &count), QV_OK);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(list[0].angle, c.byte) << c.radians;
        qv_release(list);
    }
    // Odd codes whose half rounds toward zero in 32-bit floats.
    for (const auto& c : {std::pair<int, int>{23, 11}, {-23, 245}, {25, 13}, {-25, 243}, {253, 126}}) {
        const std::uint32_t code = (static_cast<std::uint32_t>(c.first) & 0x1FFu) << 20;
        minutia* list = nullptr;
        std::int32_t count = 0;
        ASSERT_EQ(build_minutia_list(&code, 1, &list, &count), QV_OK);
        EXPECT_EQ(list[0].angle, c.second) << c.first;
        qv_release(list);
    }
}

TEST(MinutiaCodes, FieldsAreLimitedAndDecodedBack) {
    struct field_case {
        std::int32_t x, y, kind;
        std::int16_t out_x, out_y;
        std::uint8_t out_type;
    };
    for (const field_case c : {field_case{7, 300, 1, 7, 300, 1}, field_case{-5, 600, 2, 0, 511, 2},
                               field_case{65536 + 3, 0x1FFFF, 0x105, 3, 0, 3},
                               field_case{511, 511, 0xFF, 511, 511, 0}}) {
        raw_minutia m = make_minutia(c.x, c.y, c.kind, 0, 0.5f);
        const std::uint32_t code = encode_minutia(m);
        EXPECT_EQ(code >> 29, 0u);
        minutia* list = nullptr;
        std::int32_t count = 0;
        ASSERT_EQ(build_minutia_list(&code, 1, &list, &count), QV_OK);
        EXPECT_EQ(list[0].x, c.out_x) << c.x;
        EXPECT_EQ(list[0].y, c.out_y) << c.y;
        EXPECT_EQ(list[0].type, c.out_type) << c.kind;
        EXPECT_EQ(list[0].reserved[0], 0);
        EXPECT_EQ(list[0].reserved[1], 0);
        qv_release(list);
    }
}

TEST(MinutiaCodes, CollectionKeepsTheFirst123SurvivorsInArrayOrder) {
    std::vector<raw_minutia> raw;
    for (int i = 0; i < 200; ++i) raw.push_back(make_minutia(i, i, i % 3 == 0 ? 0 : 1, 0));
    raw[1].kind = -1;
    std::uint32_t codes[MINUTIA_CODE_CAPACITY + 1] = {};
    const std::int32_t count = collect_minutia_codes(raw.data(), 200, REQUESTED_MINUTIAE, codes,
                                                     MINUTIA_CODE_CAPACITY);
    ASSERT_EQ(count, 123);
    EXPECT_EQ(codes[0] & 0x1FFu, 2u);  // 0 and 1 skipped
    EXPECT_EQ(codes[1] & 0x1FFu, 4u);
    EXPECT_EQ(codes[122] & 0x1FFu, 185u);
    EXPECT_EQ(codes[123], 0u);
    EXPECT_EQ(collect_minutia_codes(raw.data(), 200, 10, codes, MINUTIA_CODE_CAPACITY), 5);

    minutia* list = reinterpret_cast<minutia*>(1);
    std::int32_t list_count = -1;
    EXPECT_EQ(build_minutia_list(codes, 0, &list, &list_count), QV_OK);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(list_count, 0);
    std::vector<std::uint32_t> many(130, 5u);
    ASSERT_EQ(build_minutia_list(many.data(), 130, &list, &list_count), QV_OK);
    EXPECT_EQ(list_count, 128);
    qv_release(list);
}

// ---------------------------------------------------------------------------
// The driver on a context

TEST(ExtractMinutiae, RefusesAContextWithoutImage) {
    feature_context* c = create_context(0, nullptr, 0, 0, 500, 500);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(extract_minutiae(c), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(extract_minutiae(nullptr), QV_ERR_BAD_ARGUMENT);
    destroy_context(&c);
}

TEST(ExtractMinutiae, RingImageGivesASortedListAndAPackedImage) {
    const qv_test::gray_image g = qv_test::ring_image(300, 360, 150, 180);
    feature_context* c = create_context(0, g.pixels.data(), 300, 360, 500, 500);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(extract_minutiae(c), QV_OK);
    EXPECT_EQ(c->ridge_bits_width, 152u);
    EXPECT_EQ(c->ridge_bits_height, 180u);
    EXPECT_EQ(c->ridge_bits_x_dpi, 250);
    EXPECT_EQ(c->ridge_bits_y_dpi, 250);
    ASSERT_NE(c->ridge_map, nullptr);
    ASSERT_NE(c->ridge_bits, nullptr);
    EXPECT_TRUE(std::all_of(c->ridge_map, c->ridge_map + 300 * 360, [](std::uint8_t b) { return b <= 1; }));
    EXPECT_LE(c->minutia_count, 123);
    EXPECT_EQ(c->minutiae == nullptr, c->minutia_count == 0);
    for (int i = 1; i < c->minutia_count; ++i) {
        const minutia& a = c->minutiae[i - 1];
        const minutia& b = c->minutiae[i];
        EXPECT_TRUE(a.y < b.y || (a.y == b.y && a.x <= b.x)) << i;
    }
    // The packed image is the ridge map's every other pixel (1 = no ridge).
    for (std::uint32_t r = 0; r < c->ridge_bits_height; ++r)
        for (std::uint32_t s = 0; s < 150; ++s) {
            const int bit = (c->ridge_bits[r * 19 + s / 8] >> (7 - s % 8)) & 1;
            ASSERT_EQ(bit, c->ridge_map[2 * r * 300 + 2 * s]) << r << "," << s;
        }
    destroy_context(&c);
}

TEST(ExtractMinutiae, EveryAllocationFailureGives9AndLeaksNothing) {
    const qv_test::gray_image g = qv_test::ring_image(241, 101, 120, 50);
    for (const bool reusable : {false, true}) {
        SCOPED_TRACE(reusable ? "in the gray buffer" : "in a work image of its own");
        auto make = [&] {
            feature_context* c = create_context(0, g.pixels.data(), 241, 101, 500, 500);
            if (c != nullptr) c->gray_reusable = reusable;
            return c;
        };
        std::size_t total = 0;
        {
            feature_context* c = make();
            qv_test::allocation_tracker tracker;
            ASSERT_EQ(extract_minutiae(c), QV_OK);
            ASSERT_GT(c->minutia_count, 0);
            total = tracker.allocations();
            destroy_context(&c);
            EXPECT_EQ(tracker.live(), 0u);
        }
        // The last two are the context's minutia list and packed image,
        // in this order; the ridge map is the work image, allocated first
        // unless the gray buffer serves.
        ASSERT_GE(total, 4u);
        for (std::size_t n = 1; n <= total; ++n) {
            feature_context* c = make();
            ASSERT_NE(c, nullptr);
            qv_test::allocation_tracker tracker;
            tracker.fail_at(n);
            const result r = extract_minutiae(c);
            // Every refused allocation is reported, those of the pipeline's
            // work buffers too: the all-ones fallback stands for an image
            // without ridges, never for memory that ran out.
            EXPECT_EQ(r, QV_ERR_NO_MEMORY) << n;
            EXPECT_EQ(c->ridge_bits, nullptr) << n;
            // What was filled before the failure stays filled.
            EXPECT_EQ(c->ridge_map != nullptr, n + 1 >= total) << n;
            EXPECT_EQ(c->minutiae != nullptr, n == total) << n;
            EXPECT_EQ(c->gray == nullptr, reusable) << n;
            destroy_context(&c);
            EXPECT_EQ(tracker.live(), 0u) << n;
        }
    }
}

TEST(ExtractMinutiae, InTheGrayBufferTheSameFeaturesWithOneImageBufferFewer) {
    // Rings cut by the image's edge, so that there are minutiae.
    const qv_test::gray_image g = qv_test::ring_image(241, 101, 120, 50);
    const std::size_t area = 241 * 101;
    feature_context* own = create_context(0, g.pixels.data(), 241, 101, 500, 500);
    feature_context* reused = create_context(0, g.pixels.data(), 241, 101, 500, 500);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(reused, nullptr);
    reused->gray_reusable = true;
    std::size_t peak[2] = {}, allocations[2] = {};
    feature_context* contexts[2] = {own, reused};
    for (int k = 0; k < 2; ++k) {
        qv_test::allocation_tracker tracker;
        ASSERT_EQ(extract_minutiae(contexts[k]), QV_OK);
        peak[k] = tracker.peak_bytes();
        allocations[k] = tracker.allocations();
    }
    EXPECT_EQ(peak[0] - peak[1], area);
    EXPECT_EQ(allocations[0] - allocations[1], 1u);
    // The caller's gray image is kept unless it was given up, and then it
    // is the ridge map.
    ASSERT_NE(own->gray, nullptr);
    EXPECT_EQ(std::memcmp(own->gray, g.pixels.data(), area), 0);
    EXPECT_EQ(reused->gray, nullptr);
    EXPECT_EQ(std::memcmp(own->ridge_map, reused->ridge_map, area), 0);
    const std::size_t bits = std::size_t{own->ridge_bits_width} * own->ridge_bits_height / 8;
    ASSERT_EQ(reused->ridge_bits_width, own->ridge_bits_width);
    EXPECT_EQ(std::memcmp(own->ridge_bits, reused->ridge_bits, bits), 0);
    ASSERT_GT(own->minutia_count, 0);
    ASSERT_EQ(reused->minutia_count, own->minutia_count);
    EXPECT_EQ(std::memcmp(own->minutiae, reused->minutiae, sizeof(minutia) * static_cast<std::size_t>(own->minutia_count)), 0);
    // A second call finds the features there and needs no gray image.
    EXPECT_EQ(extract_minutiae(reused), QV_OK);
    destroy_context(&own);
    destroy_context(&reused);
}

// The whole-image maps against their byte-by-byte meaning, for every
// length around the word size (the tail goes through a copy) and in place.
TEST(ExtractMinutiae, PixelMapsAgreeWithTheirBytewiseMeaningAtEveryLength) {
    for (std::size_t count = 0; count <= 19; ++count) {
        std::vector<std::uint8_t> in(count + 2, 0xA5);  // one guard byte each side
        for (std::size_t i = 0; i < count; ++i) in[i + 1] = static_cast<std::uint8_t>((i * 37 + count) % 5 == 0 ? 0 : i * 53 + 1);
        std::vector<std::uint8_t> inverted = in, flipped = in, marked = in;
        invert_pixels(in.data() + 1, inverted.data() + 1, count);
        flip_ridge_pixels(flipped.data() + 1, count);
        mark_background_pixels(marked.data() + 1, count);
        for (std::size_t i = 0; i < count + 2; ++i) {
            const bool inside = i >= 1 && i <= count;
            const std::uint8_t v = in[i];
            EXPECT_EQ(inverted[i], inside ? 255 - v : 0xA5) << count << " " << i;
            EXPECT_EQ(flipped[i], inside ? (v == 0 ? 255 : 0) : 0xA5) << count << " " << i;
            EXPECT_EQ(marked[i], inside ? (v != 0 ? 1 : 0) : 0xA5) << count << " " << i;
        }
    }
    // Every byte value once, across whole words.
    std::vector<std::uint8_t> all(256), out(256);
    for (int v = 0; v < 256; ++v) all[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(v);
    invert_pixels(all.data(), out.data(), 256);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(out[static_cast<std::size_t>(v)], 255 - v);
    out = all;
    flip_ridge_pixels(out.data(), 256);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(out[static_cast<std::size_t>(v)], v == 0 ? 255 : 0) << v;
    out = all;
    mark_background_pixels(out.data(), 256);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(out[static_cast<std::size_t>(v)], v != 0 ? 1 : 0) << v;
}

TEST(ExtractMinutiae, TinyImagesStayInsideTheirBuffers) {
    for (const auto& size : {std::pair<int, int>{1, 1}, {2, 3}, {5, 5}, {9, 4}, {15, 17}, {16, 16}, {40, 11}}) {
        const qv_test::gray_image g = qv_test::ring_image(size.first, size.second, size.first / 2.0,
                                                          size.second / 2.0, 4.0);
        feature_context* c = create_context(0, g.pixels.data(), size.first, size.second, 500, 500);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(extract_minutiae(c), QV_OK) << size.first << "x" << size.second;
        EXPECT_EQ(c->ridge_bits_height, static_cast<std::uint32_t>(size.second / 2));
        destroy_context(&c);
    }
}
