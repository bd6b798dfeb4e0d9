// Fixed-point block spectrum and the block orientation field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "orientation/block_orientations.h"
#include "orientation/block_power.h"
#include "orientation/orientation_field.h"
#include "support/test_support.h"

using namespace qv;

namespace {

// floor(150 + 60 cos(2 pi (fx x + fy y) / 32)).
std::vector<std::uint8_t> grating(int width, int height, int fx, int fy) {
    // fx and fy count cycles per 32 samples, so a 32 x 32 block holds whole periods wherever it is
    // cut. The values run from 90 to 210, so the cast to a byte cannot overflow.
    std::vector<std::uint8_t> g(static_cast<std::size_t>(width) * height);
    const double pi = 3.141592653589793;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            g[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(
                std::floor(150.0 + 60.0 * std::cos(2.0 * pi * (fx * x + fy * y) / 32.0)));
    return g;
}

// 777 is not the block count of any grid used here, so a count that the call never wrote shows up
// in a comparison.
struct field_result {
    result code = -1;
    std::vector<std::uint8_t> angles;
    std::vector<std::uint8_t> strengths;
    std::uint32_t angle_count = 777;
    std::uint32_t strength_count = 777;
};

// Makes one orientation_field call with buffers sized from the grid, one byte per block. The
// status is only stored, so a test has to check f.code before it reads the bytes, which still hold
// 0xEE where nothing was written.
field_result run_field(const std::vector<std::uint8_t>& image, std::uint32_t width,
                       std::uint32_t height, std::uint32_t cols, std::uint32_t rows) {
    field_result f;
    // One spare byte each, to see that nothing is written past the grid.
    f.angles.assign(static_cast<std::size_t>(cols) * rows + 1, 0xEE);
    f.strengths.assign(static_cast<std::size_t>(cols) * rows + 1, 0xEE);
    f.code = orientation_field(image.data(), width, height, cols, rows, f.angles.data(),
                               &f.angle_count, f.strengths.data(), &f.strength_count);
    return f;
}

}  // namespace

TEST(BlockSpectrum, WhiteBlockHasOnlyZeroFrequency) {
    // The image is wider than a block and the block starts away from the origin, so the row stride
    // of 40 and both offsets take part. The block still fits, since 5 + 32 = 37.
    const std::vector<std::uint8_t> white(40 * 40, 255);
    block_power s;
    float total = -1.0f;
    block_spectrum(white.data(), 40, 3, 5, 6, s, &total);
    // White stays white under the fade, so the whole power sits in the zero-frequency entry at row
    // 16, column 16. That entry is 65025 x 256 = 16646400, while total is 255 x 255 = 65025
    // without the factor.
    for (int r = 0; r < SPECTRUM_ROWS; ++r)
        for (int c = 0; c < SPECTRUM_COLUMNS; ++c)
            EXPECT_EQ(s[r][c], (r == 16 && c == 16) ? 16646400 : 0) << r << "," << c;
    EXPECT_EQ(total, 65025.0f);
}

TEST(BlockSpectrum, FadeBlendsTheBorderIntoWhite) {
    const std::vector<std::uint8_t> black(32 * 32, 0);
    // Samples are held times 1024, so white is 255 x 1024 = 261120. With a fade width of 6 the
    // blend follows d, the distance to the nearest edge: d = 0 gives white, d = 3 gives half, and
    // from d = 6 on the image is kept.
    std::int32_t block[BLOCK_SIZE * BLOCK_SIZE];
    fade_block(black.data(), 32, 0, 0, 6, block);
    // Outermost ring pure white; d = 3 half way; the inside untouched.
    EXPECT_EQ(block[0], 261120);
    EXPECT_EQ(block[31 * 32 + 17], 261120);
    EXPECT_EQ(block[3 * 32 + 10], 130560);
    EXPECT_EQ(block[10 * 32 + 28], 130560);  // d = 31 - 28
    // Here d = 1, so the value is 261120 - 43520 = 217600. The sample is one step from two edges
    // but is blended only once; the weights of the two edges are not multiplied.
    EXPECT_EQ(block[1 * 32 + 1], 261120 - (255 * 1 * 1024) / 6);
    EXPECT_EQ(block[6 * 32 + 6], 0);
    EXPECT_EQ(block[16 * 32 + 16], 0);
}

TEST(BlockSpectrum, GratingPeaksAtItsFrequency) {
    // fx = 4 across, fy = 2 down: peak at row 16 - 2, column 16 - 4, and the
    // mirror peak (18, 20) is the only other comparable entry.
    const std::vector<std::uint8_t> g = grating(32, 32, 4, 2);
    block_power s;
    float total = 0.0f;
    block_spectrum(g.data(), 32, 0, 0, 6, s, &total);
    int best_r = -1, best_c = -1;
    std::int32_t best = -1;
    for (int r = 0; r < SPECTRUM_ROWS; ++r)
        for (int c = 0; c < SPECTRUM_COLUMNS; ++c) {
            if (std::abs(r - 16) <= 1 && std::abs(c - 16) <= 1) continue;  // mean brightness
            // Real input has equal power at (r, c) and (32 - r, 32 - c). Rounding could leave the
            // mirror entry slightly larger, and the maximum would then land there instead of at
            // (14, 12).
            if (r == 18 && c == 20) continue;
            if (s[r][c] > best) best = s[r][c], best_r = r, best_c = c;
        }
    EXPECT_EQ(best_r, 14);
    EXPECT_EQ(best_c, 12);
    EXPECT_NEAR(s[18][20], s[14][12], s[14][12] / 20);
    // Row 14, column 20 is the same frequency with the opposite slope. Its low power shows that a
    // direction is not confused with its mirror image.
    EXPECT_GT(s[14][12], 10 * s[14][20]);
}

TEST(BlockSpectrum, ComplexTransformOfRealInputMatchesCentredTransform) {
    std::int32_t input[32];
    std::int32_t zero[32] = {};
    // The multiplier scatters the samples and the offset gives both signs: i = 0 gives 13 x 1024 -
    // 100000 = -86688, and i = 1 gives 252 x 1024 - 100000 = 158048.
    for (int i = 0; i < 32; ++i) input[i] = ((i * 7919 + 13) % 256) * 1024 - 100000;
    std::int32_t cre[19], cim[19], re[32], im[32];
    fft32_real_centred(input, cre, cim);
    fft32_complex(input, zero, re, im);
    for (int m = 0; m < 19; ++m) {
        // The centred transform starts at frequency -16: m = 0 is entry 16 of the complex one, m =
        // 16 is entry 0 and m = 18 is entry 2. The match is exact, so both transforms have to
        // round alike.
        const int n = (m + 16) % 32;
        EXPECT_EQ(cre[m], re[n]) << m;
        EXPECT_EQ(cim[m], im[n]) << m;
    }
    // Scaled by 1/32: the zero-frequency term is the mean (exact here up
    // to the flooring shifts, which can only lower it).
    std::int64_t sum = 0;
    for (int i = 0; i < 32; ++i) sum += input[i];
    EXPECT_LE(re[0], sum / 32);
    EXPECT_GE(re[0], sum / 32 - 4);
}

TEST(BlockSpectrum, NegativeValuesShiftTowardsMinusInfinity) {
    // An impulse of -1 at position 0: every stage halves (or quarters) it,
    // and a shift of -1 stays -1, so every output is -1.  Truncation
    // towards zero would give 0 instead.
    std::int32_t input[32] = {};
    input[0] = -1;
    std::int32_t zero[32] = {};
    std::int32_t re[32], im[32];
    fft32_complex(input, zero, re, im);
    for (int n = 0; n < 32; ++n) {
        EXPECT_EQ(re[n], -1) << n;
        EXPECT_EQ(im[n], 0) << n;
    }
}

TEST(BlockSpectrum, LanesMatchThePlainTransforms) {
    // The faded block goes straight into the lanes' layout and the row
    // transforms' inputs are transposed tile by tile: any slip in an index
    // or a lane count shows against the plain transforms.  Extremes (pure
    // black inside a white ring, a 0/255 checkerboard) reach the largest
    // powers; noise reaches every bin.
    const int width = 48, height = 44;
    std::vector<std::uint8_t> noise(width * height), checker(width * height), black(width * height, 0);
    std::uint32_t state = 12345;
    for (int i = 0; i < width * height; ++i) {
        state = state * 1103515245u + 12345u;
        noise[i] = static_cast<std::uint8_t>(state >> 24);
        checker[i] = ((i % width + i / width) % 2) != 0 ? 255 : 0;
    }
    const std::vector<std::uint8_t> stripes = grating(width, height, 7, 3);
    const std::vector<std::uint8_t>* images[] = {&noise, &checker, &black, &stripes};
    for (std::size_t which = 0; which < 4; ++which)
        for (const std::int32_t fade : {6, 1, 9})
            for (const std::uint32_t x0 : {0u, 5u, 16u})
                for (const std::uint32_t y0 : {0u, 12u}) {
                    block_power fast, plain;
                    float fast_total = -1.0f, plain_total = -2.0f;
                    block_spectrum(images[which]->data(), width, x0, y0, fade, fast, &fast_total);
                    std::int32_t block[BLOCK_SIZE * BLOCK_SIZE];
                    fade_block(images[which]->data(), width, x0, y0, fade, block);
                    power_spectrum_direct(block, plain, &plain_total);
                    EXPECT_EQ(std::memcmp(fast, plain, sizeof fast), 0)
                        << "image " << which << " fade " << fade << " at " << x0 << "," << y0;
                    EXPECT_EQ(fast_total, plain_total);
                }
}

TEST(BlockSpectrum, StrongestPeakIsTheFirstLargestFilterValue) {
    struct spot {
        int r, c;
        std::int32_t power;
    };
    struct row {
        const char* what;
        std::vector<spot> spots;  // on a zero spectrum
        int r, c;
    };
    const row table[] = {
        {"nothing", {}, -1, -1},
        {"one isolated peak", {{10, 7, 1000}}, 10, 7},
        {"equal peaks: the first by rows", {{12, 20, 500}, {5, 25, 500}, {12, 4, 500}}, 5, 25},
        {"the larger wins wherever it lies", {{4, 4, 500}, {16, 28, 501}}, 16, 28},
        {"region corners", {{3, 3, 7}, {16, 28, 7}}, 3, 3},
        {"outside the region", {{2, 10, 900}, {17, 10, 900}, {10, 2, 900}, {10, 29, 900}}, -1, -1},
        {"zero frequency is the mean", {{16, 16, 100000}}, -1, -1},
        {"so are its three neighbours", {{15, 15, 100000}, {15, 16, 9}, {16, 15, 9}}, -1, -1},
        {"beside them is not", {{15, 17, 40}}, 15, 17},
        {"a slope is no peak", {{9, 9, 100}, {9, 10, 100}, {9, 11, 100}, {10, 9, 100}, {10, 10, 100},
                                {10, 11, 100}, {11, 9, 100}, {11, 10, 100}, {11, 11, 100}}, 9, 9},
        {"largest powers", {{8, 8, (1 << 25) - 1}, {8, 9, (1 << 25) - 1}}, 8, 8},
    };
    for (const row& t : table) {
        block_power s{};
        for (const spot& p : t.spots) s[p.r][p.c] = p.power;
        int r = 99, c = 99;
        strongest_peak(s, &r, &c);
        EXPECT_EQ(r, t.r) << t.what;
        EXPECT_EQ(c, t.c) << t.what;
    }
}

// Angles use 256 units per half turn: (4, 2) gives atan(2 / 4) = 26.57 degrees, and 26.57 x 256 /
// 180 = 37.8 is stored as 38. Strengths follow the logarithm of the frequency: sqrt(20) = 4.47,
// and 255 ln 4.47 / ln 6 = 213.
TEST(OrientationField, GratingTable) {
    struct row {
        int fx, fy;
        // The second strength allows for an estimate that rounds either way. For (6, 2) the
        // frequency is 6.32, whose scaled value of 262 wraps to 6 in a byte.
        int angle, strength, strength_alt;
    };
    const row table[] = {
        {4, 2, 38, 213, 213}, {3, 3, 64, 205, 205}, {0, 5, 128, 229, 229}, {5, 0, 0, 229, 229},
        {6, 2, 26, 6, 7},     {6, 3, 0, 0, 0},      {1, 0, 0, 0, 0},
    };
    // (6, 3) and (1, 0), with frequencies 6.7 and 1, must give 0 in both bytes. An angle of 0 is
    // also a real direction, as for (5, 0), so the strength has to be read with it.
    for (const row& t : table) {
        const field_result f = run_field(grating(64, 64, t.fx, t.fy), 64, 64, 2, 2);
        ASSERT_EQ(f.code, QV_OK);
        EXPECT_EQ(f.angle_count, 4u);
        EXPECT_EQ(f.strength_count, 4u);
        for (int b = 0; b < 4; ++b) {
            EXPECT_EQ(f.angles[b], t.angle) << t.fx << "," << t.fy << " block " << b;
            EXPECT_TRUE(f.strengths[b] == t.strength || f.strengths[b] == t.strength_alt)
                << t.fx << "," << t.fy << " block " << b << ": " << int(f.strengths[b]);
        }
        EXPECT_EQ(f.angles[4], 0xEE);
        EXPECT_EQ(f.strengths[4], 0xEE);
    }
}

TEST(OrientationField, UniformImageHasNoOrientation) {
    // White blocks skip the transform; any other uniform block takes it.
    for (const int gray : {200, 255, 254}) {
        const std::vector<std::uint8_t> image(256 * 360, static_cast<std::uint8_t>(gray));
        const field_result f = run_field(image, 256, 360, 15, 21);
        ASSERT_EQ(f.code, QV_OK);
        EXPECT_EQ(f.angle_count, 315u);
        for (std::size_t k = 0; k < 315; ++k) {
            EXPECT_EQ(f.angles[k], 0) << gray << " block " << k;
            EXPECT_EQ(f.strengths[k], 0) << gray << " block " << k;
        }
    }
}

TEST(OrientationField, WhiteBlocksBesideRidges) {
    // Ridges on the left half only (blocks at x 8, 24, 40 of 80): the
    // white blocks on the right have no estimate, and the blocks that hold
    // ridges, even partly, keep theirs.
    std::vector<std::uint8_t> image = grating(80, 48, 5, 0);
    for (int y = 0; y < 48; ++y)
        for (int x = 40; x < 80; ++x) image[y * 80 + x] = 255;
    const field_result f = run_field(image, 80, 48, 3, 2);
    ASSERT_EQ(f.code, QV_OK);
    for (const int k : {0, 1, 3, 4}) EXPECT_GT(f.strengths[k], 0) << k;
    EXPECT_EQ(f.strengths[2], 0);
    EXPECT_EQ(f.strengths[5], 0);
}

TEST(OrientationField, BlocksAreStoredRowByRow) {
    // Left half vertical ridges (angle 0), right half horizontal (128):
    // a 3 x 2 grid on 64 x 48 tells rows from columns.
    std::vector<std::uint8_t> image(80 * 48);
    const std::vector<std::uint8_t> across = grating(80, 48, 5, 0);
    const std::vector<std::uint8_t> down = grating(80, 48, 0, 5);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 80; ++x)
            image[y * 80 + x] = x < 40 ? across[y * 80 + x] : down[y * 80 + x];
    // xo = (80 - 48 - 16) / 2 = 8: blocks at x 8, 24, 40; the first lies
    // in the left half, the last in the right half.
    const field_result f = run_field(image, 80, 48, 3, 2);
    ASSERT_EQ(f.code, QV_OK);
    // Entry 3 is the first block of the second row. Stored by columns it would be the lower middle
    // block, which spans x 24 to 55 and mixes both patterns; entries 1 and 4 are left unchecked
    // for that reason.
    EXPECT_EQ(f.angles[0], 0);
    EXPECT_EQ(f.angles[3], 0);
    EXPECT_EQ(f.angles[2], 128);
    EXPECT_EQ(f.angles[5], 128);
}

TEST(OrientationField, GridLimits) {
    const std::vector<std::uint8_t> image(256 * 360, 200);
    struct row {
        std::uint32_t width, height, cols, rows;
        result code;
    };
    // A grid needs 16 x cols + 16 samples across and 16 x rows + 16 down: 15 columns take exactly
    // 256 and 16 would take 272, while 21 rows take 352 and 22 would take 368. For 0x10000000
    // columns, 16 x cols is 2^32, which is 0 in 32 bits.
    const row table[] = {
        {256, 360, 15, 21, QV_OK},
        {256, 360, 16, 21, QV_ERR_BAD_ARGUMENT},
        {256, 360, 15, 22, QV_ERR_BAD_ARGUMENT},
        {31, 360, 1, 1, QV_ERR_BAD_ARGUMENT},   // narrower than one block
        {256, 360, 0, 21, QV_OK},
        {256, 360, 15, 0, QV_OK},
        {256, 360, 0x10000000u, 1, QV_ERR_BAD_ARGUMENT},  // no wrap in the size check
    };
    for (const row& t : table) {
        std::uint8_t angles[316], strengths[316];
        std::memset(angles, 0xEE, sizeof angles);
        std::memset(strengths, 0xEE, sizeof strengths);
        std::uint32_t na = 777, ns = 777;
        const result r = orientation_field(image.data(), t.width, t.height, t.cols, t.rows, angles,
                                           &na, strengths, &ns);
        EXPECT_EQ(r, t.code) << t.cols << " x " << t.rows;
        if (r == QV_OK) {
            // An empty grid is a success that sets both counts to 0.
            EXPECT_EQ(na, t.cols * t.rows);
            EXPECT_EQ(ns, t.cols * t.rows);
        } else {
            // A refused call must leave the caller's counts and arrays as they were.
            EXPECT_EQ(na, 777u);
            EXPECT_EQ(ns, 777u);
            EXPECT_EQ(angles[0], 0xEE);
            EXPECT_EQ(strengths[0], 0xEE);
        }
        if (t.cols * t.rows == 0) {
            EXPECT_EQ(angles[0], 0xEE);
        }
    }
}

TEST(OrientationField, OutOfMemoryReleasesEverything) {
    const std::vector<std::uint8_t> image = grating(64, 64, 4, 2);
    // With n = 2 the first array is already held when the second request fails, so this round
    // checks that it is released.
    for (std::size_t n = 1; n <= 2; ++n) {
        qv_test::allocation_tracker tracker;
        tracker.fail_at(n);
        std::uint8_t angles[4] = {0xEE, 0xEE, 0xEE, 0xEE}, strengths[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        std::uint32_t na = 777, ns = 777;
        EXPECT_EQ(orientation_field(image.data(), 64, 64, 2, 2, angles, &na, strengths, &ns),
                  QV_ERR_NO_MEMORY);
        EXPECT_EQ(na, 777u);
        EXPECT_EQ(ns, 777u);
        EXPECT_EQ(angles[0], 0xEE);
        EXPECT_EQ(tracker.live(), 0u);
    }
    qv_test::allocation_tracker tracker;
    const field_result f = run_field(image, 64, 64, 2, 2);
    EXPECT_EQ(f.code, QV_OK);
    // run_field fills its own vectors while the tracker is active, yet they do not add to this
    // count.
    EXPECT_EQ(tracker.allocations(), 2u);  // only the two float arrays
    EXPECT_EQ(tracker.live(), 0u);
}

TEST(OrientationBytes, RoundingAndWrapAround) {
    const double pi = 3.141592653589793;
    struct row {
        float angle, strength;
        int angle_byte, strength_byte;
    };
    // The angle is scaled by 256 / pi, and the logarithm of the strength by 255 / ln 6, so 1 maps
    // to 0 and 6 to 255. For 0.98 this gives -2.88, and 254 stands for -2, as adding a half and
    // truncating towards zero yields.
    const row table[] = {
        {0.0f, 1.0f, 0, 0},
        {static_cast<float>(pi / 4), 6.0f, 64, 255},
        {static_cast<float>(pi / 2), 2.0f, 128, 99},       // ln 2 x 255 / ln 6 = 98.6
        {static_cast<float>(pi), 3.0f, 0, 156},            // 256 wraps to 0
        {static_cast<float>(pi * 511 / 512), 3.0f, 0, 156},  // nearest 256
        {1.0f, 0.98f, 81, 254},                            // -2 wraps
        {1.0f, 6.32f, 81, 6},                              // 262 wraps
        {2.0f, 0.0f, 0, 0},                                // no estimate
        {2.0f, -1.0f, 0, 0},
    };
    // A strength of 0 or below clears the angle too; 2.0 would otherwise be stored as 163.
    for (const row& t : table) {
        std::uint8_t a = 0xEE, s = 0xEE;
        orientation_bytes(1, 1, &t.angle, &t.strength, &a, &s);
        EXPECT_EQ(a, t.angle_byte) << t.angle << " " << t.strength;
        EXPECT_EQ(s, t.strength_byte) << t.angle << " " << t.strength;
    }
}
