// Fixed-point rotation, half-resolution packing and the reference tile
// search that aligns a new ridge map with the enrolled finger.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/allocation.h"
#include "common/feature_context.h"
#include "format/enrolment_header.h"
#include "support/test_support.h"
#include "verify/fixed_point_rotation.h"
#include "verify/reference_tile_search.h"

using namespace qv;

namespace {

// Gives one sample of 0 or 1 per byte, not packed bits. The raw mt19937 sequence is fixed by the
// C++ standard, so a seed yields the same samples with every standard library.
std::vector<std::uint8_t> random_bits(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng() & 1u);
    return v;
}

// Bit (row, column) of a packed image, rows `row_bytes` long.
int bit_at(const std::vector<std::uint8_t>& packed, std::size_t row_bytes, int row, int column) {
    // The leftmost column is the most significant bit: column 10 is in byte 1, shifted down by 7 -
    // 2 = 5.
    return (packed[row * row_bytes + column / 8] >> (7 - column % 8)) & 1;
}

// The 72-byte tile whose top-left sample is (row, column) of a packed image.
std::vector<std::uint8_t> tile_from(const std::vector<std::uint8_t>& packed, std::size_t row_bytes,
                                    int row, int column) {
    // A tile has 24 rows of 3 bytes. The loop only sets bits, so the tile has to start at zero,
    // and the caller must keep row + 24 and column + 24 within the image.
    std::vector<std::uint8_t> tile(72, 0);
    for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 24; ++c)
            if (bit_at(packed, row_bytes, row + r, column + c))
                tile[3 * r + c / 8] |= static_cast<std::uint8_t>(0x80 >> (c % 8));
    return tile;
}

// The inverse of tile_from. It clears bits as well as setting them, because the target already
// holds noise and a copy must match in all 576 bits.
void stamp_tile(std::vector<std::uint8_t>& packed, std::size_t row_bytes,
                const std::vector<std::uint8_t>& tile, int row, int column) {
    for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 24; ++c) {
            std::uint8_t& byte = packed[(row + r) * row_bytes + (column + c) / 8];
            const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> ((column + c) % 8));
            if ((tile[3 * r + c / 8] >> (7 - c % 8)) & 1)
                byte |= mask;
            else
                byte &= static_cast<std::uint8_t>(~mask);
        }
}

// Independent model of the rotation: 64-bit positions, floor division,
// anything negative or too large falls outside.
std::vector<std::uint8_t> rotate_reference(const std::vector<std::uint8_t>& source, int w, int h,
                                           std::int64_t f0, std::int64_t g0, std::int64_t s,
                                           std::int64_t c) {
    // Samples whose source lies outside the image keep this 255. The tests build sources that
    // never contain 255, so the fill cannot be mistaken for a copied sample.
    std::vector<std::uint8_t> out(source.size(), 255);
    // Plain division would turn a position just below zero into 0 and pull it into the image. Here
    // floor_div(-1, 65536) is -((1 + 65535) / 65536) = -1, which stays outside.
    auto floor_div = [](std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            // Positions are in 1/65536 of a sample, and (f0, g0) is the source row and column of
            // output (0, 0). A step right adds s to the row and c to the column; a step down adds
            // c to the row and takes s from the column.
            const std::int64_t y = floor_div(f0 + i * s + j * c, 65536);
            const std::int64_t x = floor_div(g0 + i * c - j * s, 65536);
            if (x >= 0 && x < w && y >= 0 && y < h)
                out[static_cast<std::size_t>(j * w + i)] = source[static_cast<std::size_t>(y * w + x)];
        }
    return out;
}

}  // namespace

TEST(FixedPointSine, QuadrantsAndTable) {
    EXPECT_EQ(quarter_sine_table[2], 3215);  // rounded down, not to nearest
    EXPECT_EQ(quarter_sine_table[64], 65535);
    // An angle byte divides the full turn into 256, so 64 is a quarter turn and 253 is -3. The
    // other quadrants reuse the first one: the sine of 67 is the cosine of 3, and the cosine of 67
    // is minus the sine of 3.
    struct { std::uint8_t angle; std::int32_t sine, cosine; } cases[] = {
        {0, 0, 65535},     {64, 65535, 0},       {128, 0, -65535},     {192, -65535, 0},
        {3, 4821, 65358},  {253, -4821, 65358},  {67, 65358, -4821},   {131, -4821, -65358},
        {241, -23586, 61144},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(sine_q16(k.angle), k.sine) << int(k.angle);
        EXPECT_EQ(cosine_q16(k.angle), k.cosine) << int(k.angle);
    }
}

// The cosine of 0 is 65535, not 65536, so positions fall slightly short, and the half sample in
// the origin makes up for it. With the origin formula of the non-square test, column 6 of 7 lies
// at 32772 + 6 x 65535 = 425982, which floors to 6; without the half sample it would floor to 5.
TEST(RotateNearest, AngleZeroCopiesExactly) {
    std::vector<std::uint8_t> source(7 * 5);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(3 * i + 1);
    std::vector<std::uint8_t> out(source.size(), 0);
    rotate_nearest(source.data(), out.data(), 7, 5, 0);
    EXPECT_EQ(out, source);
}

TEST(RotateNearest, StepThreeOnTheSquareFollowsTheFixedPointOrigin) {
    const int n = 256;
    std::vector<std::uint8_t> source(n * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) source[y * n + x] = static_cast<std::uint8_t>((x * 7 + y * 13) % 250);
    std::vector<std::uint8_t> out(source.size(), 0);
    rotate_nearest(source.data(), out.data(), n, n, 3);

    // The source row is floor(-561536 / 65536) = -9, which reads as 65527 in unsigned 16 bits.
    EXPECT_EQ(out[0], 255);                                // maps to row 65527
    // The row position is -561536 + 128 x (4821 + 65358) = 8421376, or 128.5 samples, which floors
    // to 128.
    EXPECT_EQ(out[128 * n + 128], source[128 * n + 128]);  // the centre stays
    EXPECT_EQ(out[255 * n + 255], 255);                    // maps to row 264
    // The origin comes from the formula of the next test with w = h = 256: 8388608 - 8365824 -
    // 617088 + 32768 = -561536 for the row.
    EXPECT_EQ(out, rotate_reference(source, n, n, -561536, 672640, 4821, 65358));
}

TEST(RotateNearest, NonSquareImageUsesHeightForRowsAndWidthForColumns) {
    const int w = 300, h = 360;
    std::vector<std::uint8_t> source(w * h);
    for (int i = 0; i < w * h; ++i) source[i] = static_cast<std::uint8_t>((i * 31 + i / w) % 251);
    const std::int64_t s = -23586, c = 61144;  // angle byte 241, that is -15
    // Halves rounding down, as an arithmetic right shift does: half(-3) is -2, where plain
    // division would give -1.
    auto half = [](std::int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    // The image centre is turned back to find the origin, and the last 32768 adds half a sample.
    // Here f0 = 11796480 - 11005920 + 3537900 + 32768 = 4361228, which is row 66, and g0 is
    // -3553912, column -55, so the first output sample is 255.
    const std::int64_t f0 = h * 32768LL - half(h * c) - half(w * s) + 32768;
    const std::int64_t g0 = w * 32768LL - half(h * -s) - half(w * c) + 32768;
    std::vector<std::uint8_t> out(source.size(), 0);
    rotate_nearest(source.data(), out.data(), w, h, 241);
    EXPECT_EQ(out, rotate_reference(source, w, h, f0, g0, s, c));
}

TEST(CentralSquare, CentresLargeImagesAndPadsNarrowOnesWith255) {
    std::vector<std::uint8_t> square(256 * 256);
    {
        std::vector<std::uint8_t> image(300 * 360);
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i % 253);
        ASSERT_EQ(crop_central_square(300, 360, image.data(), square.data()), QV_OK);
        // The margins are (360 - 256) / 2 = 52 rows and (300 - 256) / 2 = 22 columns. First,
        // middle and last positions are probed, so an offset that is wrong at either end shows up.
        for (int r : {0, 100, 255})
            for (int c : {0, 77, 255})
                EXPECT_EQ(square[r * 256 + c], image[(r + 52) * 300 + c + 22]) << r << "," << c;
    }
    // 200 wide: 28 columns of 255 on either side, which pack as the number
    // 255 (eight of them give 0x01), not as set bits.
    std::vector<std::uint8_t> image(200 * 300, 0);
    ASSERT_EQ(crop_central_square(200, 300, image.data(), square.data()), QV_OK);
    for (int r = 0; r < 256; ++r) {
        for (int c = 0; c < 256; ++c) {
            const bool padding = c < 28 || c >= 228;
            ASSERT_EQ(square[r * 256 + c], padding ? 255 : 0) << r << "," << c;
        }
    }
    std::vector<std::uint8_t> packed(2048);
    pack_half_resolution(square.data(), packed.data());
    EXPECT_EQ(packed[0], 0x01);   // columns 0..14: eight 255 samples
    // Samples 8 to 13 come from columns 16 to 26 and carry the weights 128 down to 4, which add up
    // to 252. 255 x 252 = 64260, and its low byte is 4.
    EXPECT_EQ(packed[1], 0x04);   // six 255 samples, then two ridge samples
    EXPECT_EQ(packed[2], 0x00);
    EXPECT_EQ(packed[14], 0xC1);  // two ridge samples, then six of 255: 255 x 63
    EXPECT_EQ(packed[15], 0x01);
}

TEST(CentralSquare, OutOfMemoryIsReported) {
    // The image already has the target size, yet the call still allocates, so a failure has to be
    // handled for this size too.
    std::vector<std::uint8_t> image(256 * 256, 1), square(256 * 256);
    qv_test::allocation_tracker tracker;
    tracker.fail_at(1);
    EXPECT_EQ(crop_central_square(256, 256, image.data(), square.data()), QV_ERR_NO_MEMORY);
}

TEST(PackHalfResolution, TakesEverySecondSampleOfEverySecondRow) {
    std::vector<std::uint8_t> square(256 * 256, 7);  // odd rows and columns must not matter
    for (int r = 0; r < 256; r += 2)
        for (int c = 0; c < 256; c += 2) square[r * 256 + c] = static_cast<std::uint8_t>(((r / 2) ^ (c / 2)) & 1);
    // Output row 5 reads square row 10, and byte 3 starts at output sample 24, which is square
    // column 48.
    square[2 * 5 * 256 + 16 * 3] = 255;  // output row 5, byte 3, first sample
    std::vector<std::uint8_t> packed(2048);
    pack_half_resolution(square.data(), packed.data());
    EXPECT_EQ(packed[0], 0x55);       // row 0: samples 0 1 0 1 ...
    EXPECT_EQ(packed[16], 0xAA);      // row 1: samples 1 0 1 0 ...
    // 255 x 128 + 0x55 modulo 256: the 255 enters as a number.
    EXPECT_EQ(packed[5 * 16 + 3], static_cast<std::uint8_t>((255 * 128 + 0x2A) & 0xFF));
}

// The search turns the central square and packs it in one pass, reading
// the map through a view that may reach past its edges: the same bytes as
// cropping, turning the whole square and packing, for the search's steps
// and for turns whose fill covers most rows from both ends.
TEST(PackHalfResolution, TurnedInOnePassAsTurnedThenPacked) {
    struct size_ { int w, h; };
    for (const size_ size : {size_{300, 360}, size_{256, 256}, size_{200, 280}, size_{40, 30}}) {
        const auto map = random_bits(static_cast<std::size_t>(size.w) * size.h, static_cast<unsigned>(size.w));
        std::vector<std::uint8_t> square(256 * 256), turned(256 * 256), expected(2048), got(2048);
        ASSERT_EQ(crop_central_square(size.w, size.h, map.data(), square.data()), QV_OK);
        const padded_view view{map.data(), static_cast<std::uint32_t>(size.w), static_cast<std::uint32_t>(size.h),
                               (std::max(size.w, 256) - 256) / 2 - (std::max(size.w, 256) - size.w) / 2,
                               (std::max(size.h, 256) - 256) / 2 - (std::max(size.h, 256) - size.h) / 2};
        for (const int angle : {0, 3, -3, 6, -6, 10, -10, 15, -15, 32, 64, 100, 128, 200}) {
            rotate_nearest(square.data(), turned.data(), 256, 256, static_cast<std::uint8_t>(angle));
            pack_half_resolution(turned.data(), expected.data());
            std::fill(got.begin(), got.end(), 0x5A);
            rotate_and_pack_half_resolution(view, 256, static_cast<std::uint8_t>(angle), got.data());
            EXPECT_EQ(got, expected) << size.w << " x " << size.h << ", angle " << angle;
        }
    }
}

namespace {

// A 180 x 120 image of bytes that are neither 0 nor 255 only: a sample
// read from the wrong place or filled where it should be read shows.
std::vector<std::uint8_t> random_bytes_for_views() {
    std::mt19937 random(180);
    std::vector<std::uint8_t> v(180 * 120);
    for (auto& b : v) b = static_cast<std::uint8_t>(random() % 254 + 1);
    return v;
}

}  // namespace

// Views that the image covers from one side only, from a corner, wholly
// or not at all, with odd sides, and views wider than the side up to which
// a turned row's samples are one straight run (the general path, padded and
// wholly inside a wide image): the even samples are those of turning the
// view's own pixels.
TEST(PackHalfResolution, EvenSamplesOfAnyViewAreThoseOfItsPixels) {
    const auto map = random_bytes_for_views();
    std::vector<std::uint8_t> wide(4200 * 6);
    for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<std::uint8_t>(i * 7 % 253 + 1);
    struct view_case {
        const std::vector<std::uint8_t>* image;
        std::uint32_t image_width, image_height;
        std::int64_t left, top;
        std::uint32_t width, height;
    };
    const view_case cases[] = {{&map, 180, 120, 0, 0, 64, 48},       {&map, 180, 120, -50, 20, 64, 48},
                               {&map, 180, 120, 100, -7, 65, 33},    {&map, 180, 120, -20, -15, 65, 33},
                               {&map, 180, 120, 150, 90, 64, 48},    {&map, 180, 120, 400, 0, 64, 48},
                               {&map, 180, 120, -300, -300, 64, 48}, {&map, 180, 120, 5, 2, 31, 25},
                               {&map, 180, 120, -2, 3, 4101, 5},     {&wide, 4200, 6, 50, 1, 4101, 4}};
    for (const view_case& c : cases) {
        const padded_view view{c.image->data(), c.image_width, c.image_height, c.left, c.top};
        std::vector<std::uint8_t> pixels(std::size_t{c.width} * c.height), turned(pixels.size());
        for (std::uint32_t y = 0; y < c.height; ++y)
            for (std::uint32_t x = 0; x < c.width; ++x) pixels[y * c.width + x] = view.at(x, y);
        const std::uint32_t half_w = (c.width + 1) / 2;
        for (const int angle : {0, 5, -5, 40, 64, 128, 190}) {
            rotate_nearest(pixels.data(), turned.data(), c.width, c.height, static_cast<std::uint8_t>(angle));
            std::vector<std::uint8_t> expected, got(std::size_t{half_w} * ((c.height + 1) / 2), 0x5A);
            for (std::uint32_t y = 0; y < c.height; y += 2)
                for (std::uint32_t x = 0; x < c.width; x += 2) expected.push_back(turned[y * c.width + x]);
            rotate_nearest_even(view, c.width, c.height, static_cast<std::uint8_t>(angle), got.data());
            EXPECT_EQ(got, expected) << "view at " << c.left << ", " << c.top << ", " << c.width << " x " << c.height
                                     << ", angle " << angle;
        }
    }
}

TEST(SearchTile, FirstMaximumInRasterOrderWins) {
    const std::size_t row_bytes = 16;
    const auto tile_source = random_bits(72 * 8, 11);
    std::vector<std::uint8_t> tile(72);
    // Packs eight random bits into each byte, first bit highest. A random tile agrees with noise
    // in about half its bits, so only the stamped copies come near a full score.
    for (int i = 0; i < 72; ++i) {
        int b = 0;
        for (int k = 0; k < 8; ++k) b = b * 2 + tile_source[8 * i + k];
        tile[i] = static_cast<std::uint8_t>(b);
    }
    struct placement { int row, column; };
    // The first member lists where copies are stamped in the whole image, while the expected
    // column and row count from the corner of the area. In the last case the copy at row 33,
    // column 29 lies in an area starting at x 5, y 9, so both results are 24.
    struct case_ {
        std::vector<placement> copies;
        std::uint32_t area_x, area_y, area_width, area_height, row_step;
        std::uint32_t column, row, score;
    };
    const case_ cases[] = {
        // The higher copy wins even when it lies further right.
        {{{40, 10}, {20, 90}}, 0, 0, 128, 128, 1, 90, 20, 998},
        // On one row the left copy wins.
        {{{30, 50}, {30, 12}}, 0, 0, 128, 128, 1, 12, 30, 998},
        // The last column of the area is visited.
        {{{70, 104}}, 0, 0, 128, 128, 1, 104, 70, 998},
        // Positions are relative to the area; every second tile row counts.
        {{{33, 29}}, 5, 9, 60, 50, 2, 24, 24, 998},
    };
    for (const auto& k : cases) {
        std::vector<std::uint8_t> packed(2048);
        // The seed is set anew for each case, so all cases search the same background. The copies
        // of a case do not overlap; otherwise the later stamp would damage the earlier one and the
        // scores would no longer tie.
        std::mt19937 rng(5);
        for (auto& b : packed) b = static_cast<std::uint8_t>(rng());
        for (const auto& p : k.copies) stamp_tile(packed, row_bytes, tile, p.row, p.column);
        std::uint32_t score = 1, column = 1, row = 1;
        search_tile(packed.data(), 128, k.area_width, k.area_height, k.area_x, k.area_y, tile.data(),
                    &score, &column, &row, k.row_step);
        EXPECT_EQ(column, k.column);
        EXPECT_EQ(row, k.row);
        EXPECT_EQ(score, k.score);
    }
}

TEST(SearchTile, AreaLowerThanATileGivesZero) {
    std::vector<std::uint8_t> packed(2048, 0xFF), tile(72, 0xFF);
    std::uint32_t score = 1, column = 1, row = 1;
    search_tile(packed.data(), 128, 128, 23, 0, 0, tile.data(), &score, &column, &row, 1);
    // All three outputs start at 1, so these zeros show that the search writes its results even
    // when no tile position fits.
    EXPECT_EQ(score, 0u);
    EXPECT_EQ(column, 0u);
    EXPECT_EQ(row, 0u);
    // A full match counts 576 bits: 576000 / 577.
    search_tile(packed.data(), 128, 128, 24, 0, 0, tile.data(), &score, &column, &row, 1);
    // A height of 24 leaves one tile row to try.
    EXPECT_EQ(score, 998u);
}

namespace {

// Copies the map, which must hold w x h samples, into a qv_allocate buffer attached to the
// context. The caller owns the context and ends with destroy_context.
feature_context* context_with_ridge_map(const std::vector<std::uint8_t>& map, int w, int h) {
    feature_context* context = create_context(0, nullptr, w, h, 500, 500);
    context->ridge_map = static_cast<std::uint8_t*>(qv_allocate(map.size()));
    std::memcpy(context->ridge_map, map.data(), map.size());
    return context;
}

}  // namespace

TEST(FindReferenceTile, FindsTheTileUnderTheStepThatProducedIt) {
    const int w = 300, h = 360;
    const auto map = random_bits(w * h, 21);
    // What the search sees under step +3: the centre square, turned, packed.
    std::vector<std::uint8_t> square(256 * 256), turned(256 * 256), packed(2048);
    // Repeats the central crop by hand, with margins of 52 rows and 22 columns, so the expected
    // tile does not depend on crop_central_square.
    for (int r = 0; r < 256; ++r) std::memcpy(&square[r * 256], &map[(r + 52) * w + 22], 256);
    rotate_nearest(square.data(), turned.data(), 256, 256, 3);
    pack_half_resolution(turned.data(), packed.data());

    parsed_header header;
    reset_parsed_header(&header);
    // The tile covers rows 90 to 137 and columns 74 to 121 of the turned square, well away from
    // the corners that the turn fills with 255.
    const auto tile = tile_from(packed, 16, 45, 37);
    std::memcpy(header.reference_tile, tile.data(), 72);
    feature_context* context = context_with_ridge_map(map, w, h);
    tile_search_result found;
    ASSERT_EQ(find_reference_tile(context, &header, &found), QV_OK);
    // Index 1 is the step of +3. The position is in samples of the 128 x 128 packed image, exactly
    // where the tile was cut, not in samples of the ridge map.
    EXPECT_EQ(found.best, 1);
    EXPECT_EQ(found.score[1], 998u);
    EXPECT_EQ(found.column[1], 37);
    EXPECT_EQ(found.row[1], 45);
    for (int i = 0; i < ROTATION_STEP_COUNT; ++i) {
        if (i == 1) continue;
        // Under another angle the random samples no longer line up and about half the bits agree,
        // near 288000 / 577 = 499, so 900 leaves a wide gap.
        EXPECT_LT(found.score[i], 900u) << i;
    }
    destroy_context(&context);
}

TEST(FindReferenceTile, EqualScoresKeepTheUnturnedStep) {
    // No ridge anywhere and an all-ones tile: every step matches fully in
    // the interior, and step 0 must be kept.
    const std::vector<std::uint8_t> map(256 * 256, 1);
    parsed_header header;
    reset_parsed_header(&header);
    // Eight samples of 1 pack to 0xFF, so this tile equals the packed map wherever the turn has
    // brought in no fill.
    std::memset(header.reference_tile, 0xFF, 72);
    feature_context* context = context_with_ridge_map(map, 256, 256);
    tile_search_result found;
    ASSERT_EQ(find_reference_tile(context, &header, &found), QV_OK);
    EXPECT_EQ(found.best, 0);
    for (int i = 0; i < ROTATION_STEP_COUNT; ++i) EXPECT_EQ(found.score[i], 998u) << i;
    destroy_context(&context);
}

TEST(FindReferenceTile, EveryAllocationFailureIsReportedAndReleased) {
    const auto map = random_bits(256 * 256, 3);
    parsed_header header;
    reset_parsed_header(&header);
    feature_context* context = context_with_ridge_map(map, 256, 256);
    // The loop finds the number of allocations by itself: it fails the first, then the second and
    // so on, until n exceeds what a call makes and the call succeeds. The same context serves all
    // rounds, so a failed search must leave it usable.
    for (std::size_t n = 1;; ++n) {
        qv_test::allocation_tracker tracker;
        tracker.fail_at(n);
        tile_search_result found;
        const result r = find_reference_tile(context, &header, &found);
        // The context was created before the tracker, so only the search's own buffers count here.
        // They must be gone after success as well as after failure.
        EXPECT_EQ(tracker.live(), 0u);
        // This relies on allocations() counting the refused request too; otherwise a failing round
        // would be taken for the final one.
        if (n > tracker.allocations()) {
            EXPECT_EQ(r, QV_OK);
            break;
        }
        EXPECT_EQ(r, QV_ERR_NO_MEMORY) << n;
    }
    destroy_context(&context);
}

namespace {

void expect_same_search(const tile_search_result& a, const tile_search_result& b, const char* what) {
    EXPECT_EQ(a.best, b.best) << what;
    for (int i = 0; i < ROTATION_STEP_COUNT; ++i) {
        EXPECT_EQ(a.score[i], b.score[i]) << what << " step " << i;
        EXPECT_EQ(a.column[i], b.column[i]) << what << " step " << i;
        EXPECT_EQ(a.row[i], b.row[i]) << what << " step " << i;
    }
}

}  // namespace

// The windows kept for many headers give, header by header, what a fresh
// search finds: tiles cut from the square under several steps (found and
// near-found), random tiles (many near-equal placements, so the order of
// the ties shows) and uniform ones, on maps larger than, equal to and
// smaller than the square, whose padding enters the windows.
TEST(PreparedSearch, GivesTheFreshSearchForEveryHeader) {
    struct size_ { int w, h; };
    for (const size_ size : {size_{300, 360}, size_{256, 256}, size_{180, 300}, size_{17, 5}}) {
        // Ridge in long runs, so that turned copies stay alike.
        std::vector<std::uint8_t> map(static_cast<std::size_t>(size.w) * size.h);
        std::mt19937 rng(static_cast<unsigned>(size.w * 1000 + size.h));
        for (int y = 0; y < size.h; ++y)
            for (int x = 0; x < size.w; ++x) map[static_cast<std::size_t>(y) * size.w + x] =
                    static_cast<std::uint8_t>(((x + 2 * y) / 5 + (rng() % 7 == 0)) & 1);
        std::vector<std::uint8_t> square(256 * 256), turned(256 * 256), packed(2048);
        ASSERT_EQ(crop_central_square(size.w, size.h, map.data(), square.data()), QV_OK);

        std::vector<std::vector<std::uint8_t>> tiles;
        for (const int step : {0, 3, -6, 15, -15}) {
            rotate_nearest(square.data(), turned.data(), 256, 256, static_cast<std::uint8_t>(step));
            pack_half_resolution(turned.data(), packed.data());
            for (int k = 0; k < 4; ++k) tiles.push_back(tile_from(packed, 16, static_cast<int>(rng() % 105), static_cast<int>(rng() % 105)));
        }
        for (int k = 0; k < 6; ++k) {
            std::vector<std::uint8_t> t(72);
            for (auto& b : t) b = static_cast<std::uint8_t>(rng());
            tiles.push_back(t);
        }
        tiles.push_back(std::vector<std::uint8_t>(72, 0xFF));
        tiles.push_back(std::vector<std::uint8_t>(72, 0x00));

        feature_context* fresh = context_with_ridge_map(map, size.w, size.h);
        feature_context* kept = context_with_ridge_map(map, size.w, size.h);
        ASSERT_EQ(prepare_reference_search(kept), QV_OK);
        ASSERT_NE(kept->search_windows, nullptr);
        for (std::size_t t = 0; t < tiles.size(); ++t) {
            parsed_header header;
            reset_parsed_header(&header);
            std::memcpy(header.reference_tile, tiles[t].data(), 72);
            tile_search_result a, b;
            ASSERT_EQ(find_reference_tile(fresh, &header, &a), QV_OK);
            ASSERT_EQ(find_reference_tile(kept, &header, &b), QV_OK);
            const std::string what = std::to_string(size.w) + " x " + std::to_string(size.h) + " tile " + std::to_string(t);
            expect_same_search(a, b, what.c_str());
            // A tile cut from the map is found whole under some step.
            if (t < 20 && size.w >= 180) {
                EXPECT_EQ(b.score[b.best], 998u) << what;
            }
        }
        destroy_context(&fresh);
        destroy_context(&kept);
    }
}

// Preparing is done once, builds nothing without a ridge map, and when
// memory runs out leaves the context as it was, so the next search (or
// preparation) still works.
TEST(PreparedSearch, PreparesOnceAndWhollyOrNotAtAll) {
    EXPECT_EQ(prepare_reference_search(nullptr), QV_ERR_BAD_ARGUMENT);
    feature_context* bare = create_context(0, nullptr, 40, 40, 500, 500);
    EXPECT_EQ(prepare_reference_search(bare), QV_OK);
    EXPECT_EQ(bare->search_windows, nullptr);
    destroy_context(&bare);

    const auto map = random_bits(256 * 256, 8);
    feature_context* context = context_with_ridge_map(map, 256, 256);
    parsed_header header;
    reset_parsed_header(&header);
    for (std::size_t i = 0; i < 72; ++i) header.reference_tile[i] = static_cast<std::uint8_t>(37 * i + 11);
    tile_search_result fresh;
    ASSERT_EQ(find_reference_tile(context, &header, &fresh), QV_OK);
    for (std::size_t n = 1;; ++n) {
        qv_test::allocation_tracker tracker;
        tracker.fail_at(n);
        const result r = prepare_reference_search(context);
        if (n > tracker.allocations()) {
            ASSERT_EQ(r, QV_OK);
            EXPECT_EQ(tracker.live(), 1u);
            EXPECT_EQ(qv_allocation_size(context->search_windows), PREPARED_SEARCH_WINDOWS * sizeof(std::uint32_t));
            break;
        }
        EXPECT_EQ(r, QV_ERR_NO_MEMORY) << n;
        EXPECT_EQ(tracker.live(), 0u) << n;
        EXPECT_EQ(context->search_windows, nullptr) << n;
    }
    const std::uint32_t* windows = context->search_windows;
    {
        // Kept windows: neither a second preparation nor a search allocates.
        qv_test::allocation_tracker tracker;
        EXPECT_EQ(prepare_reference_search(context), QV_OK);
        tile_search_result kept;
        ASSERT_EQ(find_reference_tile(context, &header, &kept), QV_OK);
        expect_same_search(fresh, kept, "after failed preparations");
        EXPECT_EQ(tracker.allocations(), 0u);
    }
    EXPECT_EQ(context->search_windows, windows);
    destroy_context(&context);
}
