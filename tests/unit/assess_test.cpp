// Image assessment: the finger placement code and the quality score.
#include <gtest/gtest.h>

#include <array>
#include <cfenv>
#include <cstring>
#include <iostream>
#include <map>
#include <vector>

#include "assess/finger_placement.h"
#include "assess/placement_internal.h"
#include "assess/quality.h"
#include "assess/quality_internal.h"
#include "common/allocation.h"
#include "common/feature_context.h"
#include "interface/image_crop.h"
#include "kernels/kernels.h"
#include "support/export_calls.h"
#include "support/test_support.h"

using namespace qv;
using qv_test::gray_image;

namespace {

// A feature context that is destroyed with the test.
class context_holder {
public:
    context_holder(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height)
        : context_(create_context(CONTEXT_FROM_IMAGE, pixels, width, height, 500, 500)) {}
    explicit context_holder(const gray_image& g)
        : context_holder(g.pixels.data(), static_cast<std::uint32_t>(g.width),
                         static_cast<std::uint32_t>(g.height)) {}
    ~context_holder() { destroy_context(&context_); }
    context_holder(const context_holder&) = delete;
    context_holder& operator=(const context_holder&) = delete;
    feature_context* get() const { return context_; }
    feature_context* operator->() const { return context_; }

private:
    feature_context* context_;
};

std::vector<std::uint8_t> filled(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, value);
}

// Left part (x < split) of value 75, the rest 76: dark enough on the left,
// no contrast anywhere.
std::vector<std::uint8_t> left_covered(std::uint32_t width, std::uint32_t height, std::uint32_t split) {
    std::vector<std::uint8_t> p = filled(width, height, 76);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < split; ++x) p[y * width + x] = 75;
    return p;
}

// Direction images of one value per pixel from f(x, y).
template <typename F>
std::vector<std::uint8_t> pattern(std::uint32_t width, std::uint32_t height, F f) {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(width) * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) p[y * width + x] = static_cast<std::uint8_t>(f(x, y));
    return p;
}

// Records the sizes that the library allocates on this thread.
class allocation_sizes {
public:
    allocation_sizes() : previous_(set_allocation_observer(&observer_)) {}
    ~allocation_sizes() { set_allocation_observer(previous_); }
    const std::vector<std::size_t>& sizes() const { return sizes_; }

private:
    static bool before(std::size_t n, void* self) {
        static_cast<allocation_sizes*>(self)->sizes_.push_back(n);
        return true;
    }
    allocation_observer observer_{&before, nullptr, nullptr, this, nullptr};
    const allocation_observer* previous_;
    std::vector<std::size_t> sizes_;
};

struct quality_result {
    result code = -7;
    std::int32_t quality = -7, placement = -7, state = -7;
};

quality_result assess(feature_context* context) {
    quality_result q;
    q.code = assess_quality(context, &q.quality, &q.placement, &q.state);
    return q;
}

// Crops the image as the exports do and builds its context.
feature_context* context_as_exports_build(const gray_image& g) {
    std::vector<std::uint8_t> copy = g.pixels;
    std::uint32_t width = 0, height = 0;
    if (crop_image(copy.data(), static_cast<std::uint32_t>(g.width),
                   static_cast<std::uint32_t>(g.height), &width, &height) != QV_OK)
        return nullptr;
    return create_context(CONTEXT_FROM_IMAGE, copy.data(), width, height, 500, 500);
}

}  // namespace

// ---------------------------------------------------------------------------
// Finger placement

TEST(Placement, UniformImages) {
    struct placement_case { std::uint8_t value; std::int32_t code, present, reported; };
    for (const placement_case c : {placement_case{255, -1, 0, 14}, placement_case{0, 15, 1, 15},
                                   placement_case{75, 15, 1, 15}, placement_case{76, -1, 0, 14}}) {
        const std::vector<std::uint8_t> pixels = filled(200, 210, c.value);
        context_holder for_presence(pixels.data(), 200, 210), for_code(pixels.data(), 200, 210);
        std::int32_t present = -7, reported = -7;
        EXPECT_EQ(finger_present(for_presence.get(), &present), QV_OK);
        EXPECT_EQ(get_placement_code(for_code.get(), &reported), QV_OK);
        EXPECT_EQ(for_presence->placement_code, c.code) << int(c.value);
        EXPECT_EQ(for_code->placement_code, c.code) << int(c.value);
        EXPECT_EQ(present, c.present) << int(c.value);
        EXPECT_EQ(reported, c.reported) << int(c.value);
    }
}

TEST(Placement, CoveredLeftHalfLeavesTheRightHalfWeakest) {
    // 201 x 190: the square starts at column 10 and row 5; its left half
    // ends at column 99, just before W/2.
    const std::vector<std::uint8_t> pixels = left_covered(201, 190, 100);
    const placement_figures f = coverage_figures(pixels.data(), 201, 190);
    EXPECT_EQ(f.top, 127u);
    EXPECT_EQ(f.bottom, 127u);
    EXPECT_EQ(f.left, 255u);
    EXPECT_EQ(f.right, 0u);
    context_holder context(pixels.data(), 201, 190);
    std::int32_t code = -7;
    EXPECT_EQ(get_placement_code(context.get(), &code), QV_OK);
    EXPECT_EQ(code, 7);
}

TEST(Placement, DecisionFromTheFourFigures) {
    struct decision_case { placement_figures f; std::int32_t code; };
    const decision_case cases[] = {
        {{255, 255, 255, 255}, 15},
        {{110, 110, 110, 110}, 15},
        {{50, 50, 50, 50}, -1},     // tie goes to top, then no finger
        {{100, 99, 120, 120}, 13},  // top + bottom 199, but left and right are covered
        {{127, 127, 255, 0}, 7},
        {{109, 109, 109, 109}, 14},  // all weak, but top + bottom reaches 200
        {{120, 120, 100, 100}, 11},  // left before right on a tie
        {{110, 110, 110, 109}, 7},
        {{99, 100, 109, 109}, -1},
        {{0, 0, 0, 0}, -1},
    };
    for (const decision_case& c : cases)
        EXPECT_EQ(placement_from_figures(c.f), c.code)
            << c.f.top << " " << c.f.bottom << " " << c.f.left << " " << c.f.right;
}

TEST(Placement, BlocksReachTheEdgesOfA180Image) {
    // Columns [first, last] of value `dark` on a background of `light`.
    auto strip = [](std::uint32_t first, std::uint32_t last, int dark, int light) {
        return pattern(180, 180, [&](std::uint32_t x, std::uint32_t) {
            return x >= first && x <= last ? dark : light;
        });
    };
    // Just dark enough, no contrast: the blocks of the first and the last
    // block column (0 and 177) are covered, 60 of them each.
    placement_figures f = coverage_figures(strip(177, 179, 75, 76).data(), 180, 180);
    EXPECT_EQ(f.right, 60u * 255 / 1800);
    EXPECT_EQ(f.left, 0u);
    EXPECT_EQ(f.top, 30u * 255 / 1800);
    EXPECT_EQ(f.bottom, 30u * 255 / 1800);
    f = coverage_figures(strip(0, 2, 75, 76).data(), 180, 180);
    EXPECT_EQ(f.left, 60u * 255 / 1800);
    EXPECT_EQ(f.right, 0u);
    // Two black columns at the right edge: the last block column is too
    // bright on average and its darkest pixel lies too close to the border
    // for any contrast.  Only the block column at 171, whose outer ring
    // reaches column 178, is covered, in the 56 block rows whose centres
    // are 6 or more pixels from the top and bottom.
    f = coverage_figures(strip(178, 179, 0, 255).data(), 180, 180);
    EXPECT_EQ(f.right, 56u * 255 / 1800);
    EXPECT_EQ(f.left, 0u);
}

TEST(Placement, BlockContrastIsTakenAtTheFirstDarkestPixel) {
    // The block at (18, 18) of a 40 x 40 white image.  A black area reaches
    // the outer ring (6 pixels away) of some pixels of the block only.
    struct block_case { const char* name; int black_from, black_to; bool spots; bool covered; };
    const block_case cases[] = {
        // Two darkest pixels of 254 at (18, 18) and (20, 20): black columns
        // up to 12 give (18, 18) a contrast of 20, (20, 20) one of 0.
        {"first of two darkest", 0, 12, true, true},
        // No pixel below 255: the centre (19, 19) sees black from column
        // 25 on, its top-left corner would not.
        {"centre of a white block", 25, 39, false, true},
        {"no contrast at the centre", 26, 39, false, false},
    };
    for (const block_case& c : cases) {
        auto p = pattern(40, 40, [&](std::uint32_t x, std::uint32_t) {
            return static_cast<int>(x) >= c.black_from && static_cast<int>(x) <= c.black_to ? 0 : 255;
        });
        if (c.spots) p[18 * 40 + 18] = p[20 * 40 + 20] = 254;
        EXPECT_EQ(block_covered(p.data(), 40, 40, 18, 18), c.covered) << c.name;
    }
    // A spot centred on the block's first pixel: a contrast of 15 covers
    // the block, 14 does not.
    for (const auto& c : {std::pair<std::uint8_t, bool>{232, true}, {234, false}}) {
        std::vector<std::uint8_t> p = filled(40, 40, 255);
        for (std::uint32_t y = 17; y <= 19; ++y)
            for (std::uint32_t x = 17; x <= 19; ++x) p[y * 40 + x] = c.first;
        EXPECT_EQ(block_covered(p.data(), 40, 40, 18, 18), c.second) << int(c.first);
    }
    // A mean of exactly 75 is dark enough.
    std::vector<std::uint8_t> p = filled(40, 40, 75);
    EXPECT_TRUE(block_covered(p.data(), 40, 40, 18, 18));
    p[19 * 40 + 19] = 76;
    EXPECT_FALSE(block_covered(p.data(), 40, 40, 18, 18));
}

TEST(Placement, LocalContrastOfASpotAndItsBorder) {
    // A 3 x 3 spot on a uniform 20 x 20 image.  Black on white: inner mean
    // 4 x 255 / 13 = 78, outer mean 36 x 255 / 37 = 248.
    struct spot_case { std::uint32_t x, y; std::uint8_t spot, background, contrast; };
    const spot_case cases[] = {
        {10, 10, 0, 255, 170}, {6, 10, 0, 255, 170}, {13, 10, 0, 255, 170},
        {10, 6, 0, 255, 170},  {10, 13, 0, 255, 170}, {5, 10, 0, 255, 0},
        {14, 10, 0, 255, 0},   {10, 5, 0, 255, 0},    {10, 14, 0, 255, 0},
        {10, 10, 23, 0, 15},    // inner 207 / 13 = 15.9, rounded down
        {10, 10, 232, 255, 15}, // 239 against 254
        {10, 10, 234, 255, 14},
    };
    for (const spot_case& c : cases) {
        std::vector<std::uint8_t> p = filled(20, 20, c.background);
        for (std::uint32_t y = c.y - 1; y <= c.y + 1; ++y)
            for (std::uint32_t x = c.x - 1; x <= c.x + 1; ++x) p[y * 20 + x] = c.spot;
        EXPECT_EQ(local_contrast(p.data(), 20, 20, c.x, c.y), c.contrast)
            << c.x << "," << c.y << " spot " << int(c.spot);
    }
    // Images too small for the probe: nothing is read.
    const std::vector<std::uint8_t> tiny = filled(5, 5, 0);
    EXPECT_EQ(local_contrast(tiny.data(), 5, 5, 2, 2), 0);
    EXPECT_EQ(local_contrast(tiny.data(), 5, 5, 100, 100), 0);
}

TEST(Placement, CodeIsComputedOnceAndCached) {
    const std::vector<std::uint8_t> white = filled(200, 200, 255);
    context_holder context(white.data(), 200, 200);
    std::int32_t code = -7, present = -7;
    ASSERT_EQ(get_placement_code(context.get(), &code), QV_OK);
    EXPECT_EQ(code, 14);
    // Blackening the image does not change the cached answer.
    std::memset(context->gray, 0, 200 * 200);
    EXPECT_EQ(get_placement_code(context.get(), &code), QV_OK);
    EXPECT_EQ(code, 14);
    EXPECT_EQ(finger_present(context.get(), &present), QV_OK);
    EXPECT_EQ(present, 0);
    EXPECT_EQ(context->placement_code, -1);

    // A code already in the context is reported as it is.
    context_holder preset(white.data(), 200, 200);
    preset->placement_code = 11;
    EXPECT_EQ(get_placement_code(preset.get(), &code), QV_OK);
    EXPECT_EQ(code, 11);
    EXPECT_EQ(query_finger_present(preset.get(), &present), QV_OK);
    EXPECT_EQ(present, 1);
}

TEST(Placement, SmallImagesAndNullArgumentsAreRefused) {
    for (const auto& size : {std::pair<std::uint32_t, std::uint32_t>{179, 300}, {300, 179}, {0, 0}}) {
        const std::vector<std::uint8_t> black = filled(size.first, size.second, 0);
        context_holder context(black.data(), size.first, size.second);
        std::int32_t out = -7;
        EXPECT_EQ(finger_present(context.get(), &out), QV_ERR_BAD_ARGUMENT);
        EXPECT_EQ(get_placement_code(context.get(), &out), QV_ERR_BAD_ARGUMENT);
        EXPECT_EQ(query_finger_present(context.get(), &out), QV_ERR_BAD_ARGUMENT);
        EXPECT_EQ(out, -7);
        EXPECT_EQ(context->placement_code, 0);
    }
    const std::vector<std::uint8_t> black = filled(180, 180, 0);
    context_holder context(black.data(), 180, 180);
    std::int32_t out = -7;
    EXPECT_EQ(query_finger_present(nullptr, &out), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(query_finger_present(context.get(), nullptr), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(out, -7);
    EXPECT_EQ(query_finger_present(context.get(), &out), QV_OK);
    EXPECT_EQ(out, 1);
}

// ---------------------------------------------------------------------------
// Quality: the scoring steps

TEST(QualityScore, FromVariationAndConsistency) {
    struct score_case { std::uint32_t variation, consistency; std::int32_t quality; };
    const score_case cases[] = {
        {0, 0, 0},      {0, 139, 24},   {255, 139, 24}, {0, 140, 51},   {1, 140, 51},
        {195, 140, 74}, {199, 255, 74}, {200, 140, 76}, {235, 140, 91}, {255, 255, 100},
    };
    for (const score_case& c : cases)
        EXPECT_EQ(quality_from_scores(c.variation, c.consistency), c.quality)
            << c.variation << " " << c.consistency;
}

TEST(QualityScore, DirectionDistanceIsCircular) {
    const std::uint8_t row1[9] = {0, 0, 1, 2, 3, 4, 3, 2, 1};
    for (int j = 0; j < 9; ++j) {
        EXPECT_EQ(direction_distance[1][j], row1[j]);
        EXPECT_EQ(direction_distance[0][j], 0);
        EXPECT_EQ(direction_distance[j][0], 0);
    }
    // Turning both codes by one step keeps their distance.
    for (int i = 1; i <= 8; ++i)
        for (int j = 1; j <= 8; ++j) {
            EXPECT_EQ(direction_distance[i][j], direction_distance[j][i]);
            EXPECT_EQ(direction_distance[i][j], direction_distance[i % 8 + 1][j % 8 + 1]);
        }
}

TEST(QualityScore, CentreDirectionsInPlaceMatchThoseOfAnUntouchedCopy) {
    // Noise with flat patches, so the codes take every value; each size
    // puts the centre at another offset, and any row of codes written over
    // smoothed pixels still to be read changes the codes after it.
    std::uint32_t seed = 12345;
    auto noise = [&](std::uint32_t x, std::uint32_t y) -> std::uint32_t {
        seed = seed * 1103515245u + 12345u;
        return (x / 30 + y / 40) % 3 == 0 ? 90 : (seed >> 16) & 0xff;
    };
    const kernel_table& kernel = *kernel_variant("scalar");
    std::ptrdiff_t offsets[DIRECTION_PROBES];
    struct size_case { std::uint32_t width, height; };
    for (const size_case c : {size_case{196, 196}, size_case{192, 192}, size_case{196, 193}, size_case{195, 196}}) {
        std::vector<std::uint8_t> image = pattern(c.width, c.height, noise);
        const std::vector<std::uint8_t> untouched = image;
        direction_probe_offsets(offsets, c.width);
        const std::uint32_t left = (c.width - 180) / 2, top = (c.height - 180) / 2;
        std::vector<std::uint8_t> expected(180 * 180);
        for (std::uint32_t y = 0; y < 180; ++y)
            kernel.direction_codes(untouched.data() + (y + top) * c.width + left, offsets, 180, 1200,
                                   expected.data() + y * 180);
        std::map<std::uint8_t, int> codes;
        for (std::uint8_t v : expected) ++codes[v];
        ASSERT_EQ(codes.size(), DIRECTION_CODES) << c.width << " x " << c.height;

        centre_directions_in_place(image.data(), c.width, c.height);
        image.resize(expected.size());
        EXPECT_EQ(image, expected) << c.width << " x " << c.height;
    }
}

TEST(QualityScore, BoxMeanTruncatesCopiesTheBorderAndFollowsTheStride) {
    // A 9 x 8 image in rows of 12 bytes; the three bytes past each row are
    // 255 and must not reach the mean.
    const std::uint32_t stride = 12;
    std::vector<std::uint8_t> source(stride * 8, 255);
    for (std::uint32_t y = 0; y < 8; ++y) std::memset(&source[y * stride], 10, 9);
    source[4 * stride + 4] = 34;   // in every interior window: 274 / 25 = 10.96 -> 10
    source[0] = 200;               // border pixel, also inside the window of (2, 2)
    source[7 * stride + 8] = 7;
    std::vector<std::uint8_t> destination(9 * 8, 99);
    box_mean_5x5(destination.data(), source.data(), stride, 9, 8);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 9; ++x) {
            const bool border = x < 2 || y < 2 || x > 6 || y > 5;
            std::uint8_t expected = border ? source[y * stride + x] : 10;
            if (x == 2 && y == 2) expected = (23 * 10 + 34 + 200) / 25;  // 18
            EXPECT_EQ(destination[y * 9 + x], expected) << x << "," << y;
        }
}

TEST(QualityScore, DirectionCodesOfStripes) {
    struct stripe_case { const char* name; int (*value)(int x, int y); std::uint8_t code; };
    const stripe_case cases[] = {
        {"horizontal", [](int, int y) { return y % 6 < 3 ? 0 : 255; }, 1},
        {"vertical", [](int x, int) { return x % 6 < 3 ? 0 : 255; }, 5},
        {"rising", [](int x, int y) { return (x + y) % 6 < 3 ? 0 : 255; }, 3},
        {"falling", [](int x, int y) { return (x - y + 600) % 6 < 3 ? 0 : 255; }, 7},
        {"rising, slope 1/2", [](int x, int y) { return (x + 2 * y) % 10 < 5 ? 0 : 255; }, 2},
        {"rising, slope 2", [](int x, int y) { return (2 * x + y) % 10 < 5 ? 0 : 255; }, 4},
        {"falling, slope 2", [](int x, int y) { return (2 * x - y + 1000) % 10 < 5 ? 0 : 255; }, 6},
        {"falling, slope 1/2", [](int x, int y) { return (x - 2 * y + 1000) % 10 < 5 ? 0 : 255; }, 8},
        // Four directions see no variation at all: the lowest one wins.
        {"checkerboard", [](int x, int y) { return (x + y) % 2 == 0 ? 0 : 255; }, 1},
        {"flat", [](int, int) { return 128; }, 0},
    };
    const std::uint32_t w = 194, h = 192;
    for (const stripe_case& c : cases) {
        std::vector<std::uint8_t> image = pattern(w, h, [&](std::uint32_t x, std::uint32_t y) {
            return c.value(static_cast<int>(x), static_cast<int>(y));
        });
        centre_directions_in_place(image.data(), w, h);
        image.resize(180 * 180);
        EXPECT_EQ(image, std::vector<std::uint8_t>(180 * 180, c.code)) << c.name;
    }
}

TEST(QualityScore, DirectionNeedsASpreadOf1200) {
    // Two horizontal probes of value v on black: V(horizontal) = 2v^2 - 4v^2/6,
    // every other direction 0.  v = 30 gives exactly 1200, v = 29 gives 1122.
    // The pixel (98, 98) of the 196 x 196 image is (90, 90) of the codes.
    for (const auto& c : {std::pair<std::uint8_t, std::uint8_t>{30, 2}, {29, 0}}) {
        std::vector<std::uint8_t> image = filled(196, 196, 0);
        image[98 * 196 + 96] = c.first;
        image[98 * 196 + 100] = c.first;
        centre_directions_in_place(image.data(), 196, 196);
        EXPECT_EQ(image[90 * 180 + 90], c.second) << int(c.first);
    }
}

TEST(QualityScore, ConsistencyOfSingleCells) {
    // One 12 x 12 cell: the score is 255 when it counts, else 0.
    struct cell_case { std::map<std::uint8_t, int> histogram; std::uint32_t threshold; bool counted; };
    const cell_case cases[] = {
        {{{1, 144}}, 255, true},
        {{{1, 57}}, 100, true},   // 57 x 255 / 144 = 100
        {{{1, 56}}, 100, false},  // 99
        {{{1, 72}, {2, 72}}, 255, true},
        {{{1, 72}, {5, 72}}, 1, false},  // perpendicular directions cancel
        {{{1, 60}, {8, 40}}, 150, true},  // code 8 is the neighbour of code 1: 177
        {{{4, 60}, {5, 40}}, 150, true},
        // D(2) = D(4) = 40: the first one wins and its neighbours add 0 (70);
        // taking the later one would add D(5) = 20 (106).
        {{{2, 40}, {4, 40}, {5, 20}}, 100, false},
    };
    for (const cell_case& c : cases) {
        std::vector<std::uint8_t> cell(144, 0);
        std::size_t at = 0;
        for (const auto& [code, n] : c.histogram)
            for (int i = 0; i < n; ++i) cell[at++] = code;
        EXPECT_EQ(direction_consistency(cell.data(), 12, 12, c.threshold), c.counted ? 255u : 0u)
            << "first code " << int(c.histogram.begin()->first);
    }
}

TEST(QualityScore, ConsistencyOverTheWholeImage) {
    // 124 of the 225 cells of 180 x 180 give 140, 123 give 139.
    for (const auto& c : {std::pair<std::uint32_t, std::uint32_t>{124, 140}, {123, 139}, {225, 255}}) {
        const auto image = pattern(180, 180, [&](std::uint32_t x, std::uint32_t y) {
            return (y / 12) * 15 + x / 12 < c.first ? 3 : 0;
        });
        EXPECT_EQ(direction_consistency(image.data(), 180, 180, 100), c.second) << c.first;
    }
    // Partial cells are not scored but their pixels count in the area:
    // 4 cells of 30 x 30 give 4 x 36720 / 900.
    const std::vector<std::uint8_t> all_one = filled(30, 30, 1);
    EXPECT_EQ(direction_consistency(all_one.data(), 30, 30, 100), 163u);
    EXPECT_EQ(direction_consistency(all_one.data(), 11, 0, 100), 0u);
}

TEST(QualityScore, WindowModeKeepsTheFirstCodeToReachTheTopCount) {
    struct mode_case { const char* name; int (*value)(int x, int y); std::uint8_t mode; };
    const mode_case cases[] = {
        {"top half first", [](int, int y) { return y < 16 ? 3 : 2; }, 3},
        {"left half of every row first", [](int x, int) { return x < 16 ? 6 : 1; }, 6},
        {"above 8 reads as 0", [](int, int y) { return y < 13 ? 4 : 12; }, 0},
        {"one late majority", [](int, int y) { return y < 15 ? 4 : 8; }, 8},
        {"nothing", [](int, int) { return 0; }, 0},
    };
    for (const mode_case& c : cases) {
        // A 32 x 32 window at (5, 3) of a 40 x 40 image framed with code 7.
        const auto image = pattern(40, 40, [&](std::uint32_t x, std::uint32_t y) {
            if (x < 5 || x >= 37 || y < 3 || y >= 35) return 7;
            return c.value(static_cast<int>(x) - 5, static_cast<int>(y) - 3);
        });
        EXPECT_EQ(direction_window_mode(image.data(), 40, 5, 3), c.mode) << c.name;
    }
}

TEST(QualityScore, VariationOfTheNineCentreWindows) {
    // Paints window i of a 180 x 180 image (left columns and top rows 42,
    // 74, 106) with mode[i]; everything else is 0.
    auto windows = [](const std::array<std::uint8_t, 9>& mode) {
        return pattern(180, 180, [&](std::uint32_t x, std::uint32_t y) -> int {
            if (x < 42 || x >= 138 || y < 42 || y >= 138) return 0;
            return mode[(y - 42) / 32 * 3 + (x - 42) / 32];
        });
    };
    struct variation_case { std::array<std::uint8_t, 9> modes; std::uint32_t variation; };
    const variation_case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {{4, 4, 4, 4, 4, 4, 4, 4, 4}, 0},
        {{3, 4, 4, 3, 0, 4, 3, 3, 0}, 0},   // two neighbouring codes only
        {{8, 1, 1, 8, 8, 1, 0, 1, 8}, 0},   // the pair wraps round
        {{5, 1, 1, 1, 1, 1, 1, 1, 1}, 235}, // a turn of 4 above the centre
        {{5, 1, 5, 5, 8, 5, 2, 3, 4}, 255}, // A = 8
        {{1, 1, 1, 1, 3, 1, 1, 1, 1}, 80},  // eight pairs of distance 2
        {{4, 2, 0, 0, 0, 0, 0, 0, 0}, 10},  // windows without direction add nothing
        {{3, 1, 2, 1, 5, 1, 5, 5, 5}, 235}, // A = 3, the pair sum is capped
    };
    for (const variation_case& c : cases) {
        const auto image = windows(c.modes);
        EXPECT_EQ(direction_variation(image.data(), 180, 180), c.variation)
            << int(c.modes[0]) << int(c.modes[1]) << int(c.modes[2]) << int(c.modes[3]);
    }
}

TEST(QualityScore, VariationReadsTheWindowsWhereTheyLie) {
    // Every window of mode 1; then rectangles [x0, x1] x [y0, y1] that make a
    // window's mode hinge on its exact columns or rows: a shift by one pixel
    // changes the result.
    struct rect { std::uint32_t x0, x1, y0, y1; std::uint8_t code; };
    struct position_case { const char* name; std::vector<rect> rects; std::uint32_t variation; };
    const position_case cases[] = {
        // Window 1 holds 15 columns of 5 and 17 of 1; the column left of it
        // would tie them, and the 5s come first.
        {"left column of window 1", {{74, 88, 42, 73, 5}, {73, 73, 42, 73, 5}}, 0},
        // Window 4 holds 16 columns of 3 before 16 of 1: 3 wins the tie.
        {"right column of window 4", {{74, 89, 74, 105, 3}}, 80},
        {"top row of window 1", {{74, 105, 42, 56, 5}, {74, 105, 41, 41, 5}}, 0},
        {"bottom row of window 4", {{74, 105, 74, 89, 3}}, 80},
    };
    for (const position_case& c : cases) {
        auto image = pattern(180, 180, [](std::uint32_t x, std::uint32_t y) {
            return x >= 42 && x < 138 && y >= 42 && y < 138 ? 1 : 0;
        });
        for (const rect& r : c.rects)
            for (std::uint32_t y = r.y0; y <= r.y1; ++y)
                for (std::uint32_t x = r.x0; x <= r.x1; ++x) image[y * 180 + x] = r.code;
        EXPECT_EQ(direction_variation(image.data(), 180, 180), c.variation) << c.name;
    }
}

TEST(QualityScore, PoorImageIsLightOrDark) {
    struct poor_case { const char* name; int (*value)(int x, int y); std::int32_t state; };
    const poor_case cases[] = {
        {"dark lines on white", [](int x, int) { return x % 4 == 1 ? 0 : 255; }, -1},
        {"light lines on black", [](int x, int) { return x % 4 == 1 ? 255 : 0; }, -2},
        {"uniform", [](int, int) { return 90; }, -2},
        // On 100: a black pixel in the first sampled row, 5 columns right of
        // the first centre, lowers 6 centres by 100; a centre of 172 raises
        // the 8 centres 2 and 4 pixels away by 72 and lowers itself by 72.
        // Upper 576 against lower 672.
        {"light by a small margin",
         [](int x, int y) { return x == 15 && y == 10 ? 0 : x == 100 && y == 100 ? 172 : 100; }, -1},
        {"light by a small margin, transposed",
         [](int x, int y) { return x == 10 && y == 15 ? 0 : x == 100 && y == 100 ? 172 : 100; }, -1},
    };
    for (const poor_case& c : cases) {
        const auto pixels = pattern(200, 200, [&](std::uint32_t x, std::uint32_t y) {
            return c.value(static_cast<int>(x), static_cast<int>(y));
        });
        context_holder context(pixels.data(), 200, 200);
        classify_poor_image(context.get());
        EXPECT_EQ(context->quality_state, c.state) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Quality: the driver entry and its cache

TEST(Quality, BlackImageIsWellPlacedWithoutDirections) {
    const std::vector<std::uint8_t> black = filled(200, 200, 0);
    context_holder context(black.data(), 200, 200);
    const quality_result q = assess(context.get());
    EXPECT_EQ(q.code, QV_OK);
    EXPECT_EQ(q.placement, 15);
    EXPECT_EQ(q.quality, 0);
    EXPECT_EQ(q.state, -2);
    EXPECT_EQ(context->quality_state, -2);
}

TEST(Quality, RingsAroundTheCentreScoreAsAConsistentCore) {
    const gray_image rings = qv_test::ring_image(256, 300, 128, 150);
    context_holder context(rings);
    const quality_result q = assess(context.get());
    EXPECT_EQ(q.code, QV_OK);
    EXPECT_EQ(q.placement, 15);
    EXPECT_EQ(q.state, 1);
    // Circles turn through every direction around the centre.
    EXPECT_GE(q.quality, 76);
    EXPECT_LE(q.quality, 100);
}

TEST(Quality, WorksOnTheCentral196OrTheWhole192) {
    struct crop_case { std::uint32_t width, height; std::size_t buffer; };
    for (const crop_case c : {crop_case{200, 200, 196 * 196}, crop_case{192, 192, 192 * 192},
                              crop_case{300, 193, 196 * 193}}) {
        const gray_image rings = qv_test::ring_image(static_cast<int>(c.width),
                                                     static_cast<int>(c.height), c.width / 2.0,
                                                     c.height / 2.0);
        context_holder context(rings);
        std::int32_t placement = 0;
        ASSERT_EQ(get_placement_code(context.get(), &placement), QV_OK);
        ASSERT_EQ(placement, 15);
        allocation_sizes recorded;
        std::int32_t quality = -7, state = -7;
        EXPECT_EQ(compute_quality(context.get(), &quality, &state), QV_OK);
        EXPECT_EQ(recorded.sizes(), std::vector<std::size_t>(1, c.buffer)) << c.width << "x" << c.height;
    }
    // Only the central 196 x 196 of a 200 x 200 image is read.
    gray_image rings = qv_test::ring_image(200, 200, 100, 100);
    context_holder plain(rings);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            if (x < 2 || y < 2 || x >= 198 || y >= 198) rings.pixels[y * 200 + x] = static_cast<std::uint8_t>(x * 7 + y * 13);
    context_holder framed(rings);
    const quality_result a = assess(plain.get()), b = assess(framed.get());
    EXPECT_EQ(a.code, QV_OK);
    EXPECT_EQ(a.quality, b.quality);
    EXPECT_EQ(a.state, b.state);
}

TEST(Quality, WellPlacedButBelow192IsRefusedWhenTheFigureIsAsked) {
    for (const auto& size : {std::pair<std::uint32_t, std::uint32_t>{191, 400}, {400, 191}}) {
        const std::vector<std::uint8_t> black = filled(size.first, size.second, 0);
        context_holder context(black.data(), size.first, size.second);
        std::int32_t quality = -7, placement = -7, state = -7;
        EXPECT_EQ(assess_quality(context.get(), &quality, nullptr, nullptr), QV_ERR_BAD_ARGUMENT);
        EXPECT_EQ(quality, 0);
        EXPECT_EQ(assess_quality(context.get(), nullptr, nullptr, &state), QV_ERR_BAD_ARGUMENT);
        EXPECT_EQ(state, 0);
        EXPECT_EQ(assess_quality(context.get(), nullptr, &placement, nullptr), QV_OK);
        EXPECT_EQ(placement, 15);
        EXPECT_EQ(context->quality_state, 0);
    }
}

TEST(Quality, OnlyAWellPlacedFingerIsScored) {
    struct placed_case { std::vector<std::uint8_t> pixels; std::uint32_t width, height;
                         result code; std::int32_t placement; };
    const placed_case cases[] = {
        {filled(200, 200, 255), 200, 200, QV_OK, 14},
        {left_covered(200, 200, 100), 200, 200, QV_OK, 7},
        {filled(170, 300, 0), 170, 300, QV_ERR_BAD_ARGUMENT, 0},
    };
    for (const placed_case& c : cases) {
        context_holder context(c.pixels.data(), c.width, c.height);
        qv_test::allocation_tracker tracker;
        const quality_result q = assess(context.get());
        EXPECT_EQ(q.code, c.code);
        EXPECT_EQ(q.placement, c.placement);
        EXPECT_EQ(q.quality, 0);
        EXPECT_EQ(q.state, 0);
        EXPECT_EQ(tracker.allocations(), 0u);
    }
}

TEST(Quality, ArgumentChecks) {
    const std::vector<std::uint8_t> black = filled(200, 200, 0);
    context_holder context(black.data(), 200, 200);
    std::int32_t quality = -7;
    EXPECT_EQ(assess_quality(nullptr, &quality, nullptr, nullptr), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(quality, -7);
    EXPECT_EQ(assess_quality(context.get(), nullptr, nullptr, nullptr), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(context->placement_code, 0);
}

TEST(Quality, SecondCallReadsTheCacheWithoutAllocating) {
    const gray_image rings = qv_test::ring_image(256, 300, 128, 150);
    context_holder context(rings);
    const quality_result first = assess(context.get());
    ASSERT_EQ(first.code, QV_OK);
    qv_test::allocation_tracker tracker;
    const quality_result second = assess(context.get());
    EXPECT_EQ(tracker.allocations(), 0u);
    EXPECT_EQ(second.code, QV_OK);
    EXPECT_EQ(second.quality, first.quality);
    EXPECT_EQ(second.state, first.state);

    // A figure already in the context is returned as it is.
    const std::vector<std::uint8_t> black = filled(200, 200, 0);
    context_holder preset(black.data(), 200, 200);
    preset->quality = 77;
    preset->quality_state = 1;
    const quality_result cached = assess(preset.get());
    EXPECT_EQ(cached.quality, 77);
    EXPECT_EQ(cached.state, 1);
}

TEST(Quality, OutOfMemoryCachesNothingAndLeaksNothing) {
    // The quality's one buffer is refused.
    const gray_image rings = qv_test::ring_image(256, 300, 128, 150);
    context_holder context(rings);
    {
        qv_test::allocation_tracker tracker;
        tracker.fail_at(1);
        const quality_result q = assess(context.get());
        EXPECT_EQ(q.code, QV_ERR_NO_MEMORY);
        EXPECT_EQ(q.quality, 0);
        EXPECT_EQ(q.state, 0);
        EXPECT_EQ(tracker.live(), 0u);
    }
    EXPECT_EQ(context->quality, 0);
    EXPECT_EQ(context->quality_state, 0);
    // The next call computes the figure.
    const quality_result retry = assess(context.get());
    EXPECT_EQ(retry.code, QV_OK);
    EXPECT_EQ(retry.state, 1);
}

TEST(Assessment, CallersFloatingPointEnvironmentIsKept) {
    const std::vector<std::uint8_t> black = filled(200, 200, 0);
    context_holder context(black.data(), 200, 200);
    std::fenv_t original;
    ASSERT_EQ(std::fegetenv(&original), 0);
    std::feclearexcept(FE_ALL_EXCEPT);
    std::feraiseexcept(FE_INEXACT | FE_UNDERFLOW);
#ifdef __GLIBC__
    feenableexcept(FE_DIVBYZERO);
    const int traps = fegetexcept();
#endif
    std::int32_t present = 0;
    EXPECT_EQ(query_finger_present(context.get(), &present), QV_OK);
    EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), FE_INEXACT | FE_UNDERFLOW);
    const quality_result q = assess(context.get());
    EXPECT_EQ(q.code, QV_OK);
    EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), FE_INEXACT | FE_UNDERFLOW);
    EXPECT_EQ(assess_quality(nullptr, nullptr, nullptr, nullptr), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), FE_INEXACT | FE_UNDERFLOW);
#ifdef __GLIBC__
    EXPECT_EQ(fegetexcept(), traps);
#endif
    std::fesetenv(&original);
}

// ---------------------------------------------------------------------------
// Real images

TEST(RealImages, QualityOfEveryFvc2002Db1bImage) {
    QV_REQUIRE_SAMPLE_DATA();
    const std::vector<std::string> files = qv_test::sample_images("fvc2002-db1b");
    if (files.empty()) GTEST_SKIP() << "fvc2002-db1b not found";
    std::map<std::int32_t, int> placements, states;
    std::map<std::int32_t, int> qualities;
    int scored = 0;
    for (const std::string& file : files) {
        gray_image g;
        ASSERT_TRUE(qv_test::read_gray_tiff(file, &g)) << file;
        feature_context* context = context_as_exports_build(g);
        ASSERT_NE(context, nullptr);
        const quality_result q = assess(context);
        destroy_context(&context);
        ASSERT_EQ(q.code, QV_OK) << file;
        ++placements[q.placement];
        ++states[q.state];
        ++qualities[q.quality];
        if (q.placement != 15) {
            EXPECT_EQ(q.quality, 0) << file;
            EXPECT_EQ(q.state, 0) << file;
        } else if (q.state == 1) {
            ++scored;
            EXPECT_GE(q.quality, 51) << file;
            EXPECT_NE(q.quality, 75) << file;
        } else {
            EXPECT_TRUE(q.state == -1 || q.state == -2) << file;
            EXPECT_LE(q.quality, 24) << file;
        }
        EXPECT_LE(q.quality, 100) << file;
    }
    EXPECT_GT(scored, 0);
    std::cout << "fvc2002-db1b quality of " << files.size() << " images\n  placement:";
    for (const auto& [code, n] : placements) std::cout << " " << code << "x" << n;
    std::cout << "\n  state:";
    for (const auto& [state, n] : states) std::cout << " " << state << "x" << n;
    std::cout << "\n  quality:";
    for (const auto& [quality, n] : qualities) std::cout << " " << quality << "x" << n;
    std::cout << "\n";
}

// ---------------------------------------------------------------------------
// The quality through the enrolment export

namespace {

qv_test::enrolment enrol(const gray_image& g, bool with_quality) {
    return qv_test::enrol(g.record(), qv_test::FAR_ONE_IN_10000, with_quality);
}

// The quality that the assessment gives for the image as the export crops it.
quality_result assessed(const gray_image& g) {
    feature_context* context = context_as_exports_build(g);
    const quality_result q = assess(context);
    destroy_context(&context);
    return q;
}

}  // namespace

TEST(EnrolmentQuality, QualityDoesNotChangeTheEnrolment) {
    const gray_image rings = qv_test::ring_image(300, 360, 150, 180);
    const qv_test::enrolment plain = enrol(rings, false);
    ASSERT_EQ(plain.result, QV_OK);
    const qv_test::enrolment with_quality = enrol(rings, true);
    ASSERT_EQ(with_quality.result, QV_OK);
    EXPECT_EQ(with_quality.header, plain.header);
    EXPECT_EQ(with_quality.moc_template, plain.moc_template);
    const quality_result q = assessed(rings);
    ASSERT_EQ(q.code, QV_OK);
    EXPECT_EQ(with_quality.quality, q.quality);
    EXPECT_GE(with_quality.quality, 51);
}

TEST(EnrolmentQuality, TooSmallForTheQualityOnlyWhenItIsAsked) {
    struct small_case { gray_image image; bool enrols_without_quality; };
    const small_case cases[] = {
        {qv_test::ring_image(170, 300, 85, 150), true},
        {qv_test::uniform_image(191, 400, 0), false},  // well placed, below 192
    };
    for (const small_case& c : cases) {
        const qv_test::enrolment with_quality = enrol(c.image, true);
        EXPECT_EQ(with_quality.result, QV_ERR_BAD_ARGUMENT) << c.image.width;
        EXPECT_EQ(with_quality.quality, 0);
        EXPECT_TRUE(with_quality.header.empty());
        EXPECT_TRUE(with_quality.moc_template.empty());
        if (c.enrols_without_quality) {
            const qv_test::enrolment plain = enrol(c.image, false);
            EXPECT_EQ(plain.result, QV_OK) << c.image.width;
        }
    }
}

TEST(RealImages, EnrolmentWithAndWithoutQualityOfFvc2002Db1b) {
    QV_REQUIRE_SAMPLE_DATA();
    const std::vector<std::string> files = qv_test::sample_images("fvc2002-db1b");
    if (files.empty()) GTEST_SKIP() << "fvc2002-db1b not found";
    for (const std::string& file : files) {
        gray_image g;
        ASSERT_TRUE(qv_test::read_gray_tiff(file, &g)) << file;
        const qv_test::enrolment plain = enrol(g, false);
        EXPECT_EQ(plain.result, QV_OK) << file;
        const qv_test::enrolment with_quality = enrol(g, true);
        EXPECT_EQ(with_quality.result, plain.result) << file;
        EXPECT_EQ(with_quality.header, plain.header) << file;
        EXPECT_EQ(with_quality.moc_template, plain.moc_template) << file;
        EXPECT_EQ(with_quality.quality, assessed(g).quality) << file;
    }
}
