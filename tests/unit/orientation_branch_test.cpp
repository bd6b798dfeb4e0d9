// The orientation branch of the verification data: the normalised canvas,
// its turn and shift, and the orientation TLV form it produces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/allocation.h"
#include "common/feature_context.h"
#include "format/enrolment_header.h"
#include "qvmoc.h"
#include "support/orientation_fixtures.h"
#include "support/test_support.h"
#include "verify/orientation_branch.h"
#include "verify/orientation_canvas.h"

using namespace qv;
using qv_test::bytes;

namespace {

struct context_holder {
    feature_context* c = nullptr;
    explicit context_holder(feature_context* context) : c(context) {}
    ~context_holder() { destroy_context(&c); }
};

std::uint8_t canvas_at(const feature_context* c, int x, int y) { return c->gray[y * 256 + x]; }

// Source pixels that tell their own position: value = row mod 256 or
// column, so a moved pixel shows where it came from.
std::vector<std::uint8_t> row_numbers() {
    std::vector<std::uint8_t> g(256 * 360);
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 256; ++x) g[y * 256 + x] = static_cast<std::uint8_t>(y % 251);
    return g;
}
std::vector<std::uint8_t> column_numbers() {
    std::vector<std::uint8_t> g(256 * 360);
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 256; ++x) g[y * 256 + x] = static_cast<std::uint8_t>(x % 251);
    return g;
}

parsed_header orientation_parsed_header() {
    parsed_header h;
    reset_parsed_header(&h);
    h.header_version = 3;
    h.data_mode = 0;
    h.grid_rows = 21;
    h.grid_columns = 15;
    h.tile_x[0] = 128;
    h.tile_y[0] = 180;
    h.pair_cells = 256;
    h.pair_format = 5;
    return h;
}

// Runs the branch on an image; skips the test while the stages that it
// needs have not produced anything yet.
struct branch_run {
    result code = -1;
    bytes data;
};
branch_run run_branch(const qv_test::gray_image& g, const parsed_header& h) {
    context_holder context(create_context(CONTEXT_FROM_IMAGE, g.pixels.data(),
                                          static_cast<std::uint32_t>(g.width),
                                          static_cast<std::uint32_t>(g.height), 500, 500));
    std::uint8_t* out = reinterpret_cast<std::uint8_t*>(1);
    std::int32_t length = -1;
    branch_run run;
    run.code = build_orientation_data(context.c, &h, &out, &length);
    if (run.code == QV_OK) {
        run.data.assign(out, out + length);
        qv_release(out);
    } else {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(length, 0);
    }
    return run;
}

}  // namespace

TEST(NormaliseCanvas, SmallImageIsCentredWithFadedBorders) {
    // 200 x 300 black: c = 28, d = 30; the image covers columns 28..227
    // and rows 30..329, and each border's six outermost lines fade.
    const std::vector<std::uint8_t> black(200 * 300, 0);
    context_holder caller(create_context(CONTEXT_FROM_IMAGE, black.data(), 200, 300, 500, 500));
    feature_context* canvas = nullptr;
    ASSERT_EQ(normalise_canvas(caller.c, &canvas), QV_OK);
    context_holder held(canvas);
    EXPECT_EQ(canvas->context_kind, CONTEXT_CANVAS);
    EXPECT_EQ(canvas->gray_width, 256u);
    EXPECT_EQ(canvas->gray_height, 360u);
    EXPECT_EQ(canvas->gray_x_dpi, 500);
    EXPECT_EQ(canvas->gray_y_dpi, 500);
    EXPECT_EQ(canvas->ridge_map, nullptr);

    // 0 + floor(255 x (5 - i) / 6) for i = 0..5.
    const int fade[6] = {212, 170, 127, 85, 42, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(canvas_at(canvas, 128, 30 + i), fade[i]) << "top " << i;
        EXPECT_EQ(canvas_at(canvas, 128, 329 - i), fade[i]) << "bottom " << i;
        EXPECT_EQ(canvas_at(canvas, 28 + i, 180), fade[i]) << "left " << i;
        EXPECT_EQ(canvas_at(canvas, 227 - i, 180), fade[i]) << "right " << i;
    }
    EXPECT_EQ(canvas_at(canvas, 128, 180), 0);
    // Outside the image: white.
    EXPECT_EQ(canvas_at(canvas, 27, 180), 255);
    EXPECT_EQ(canvas_at(canvas, 228, 180), 255);
    EXPECT_EQ(canvas_at(canvas, 128, 29), 255);
    EXPECT_EQ(canvas_at(canvas, 128, 330), 255);
    EXPECT_EQ(canvas_at(canvas, 0, 0), 255);
    // Corners take both passes: 212, then 212 + floor(43 x 5 / 6) = 247.
    EXPECT_EQ(canvas_at(canvas, 28, 30), 247);
    EXPECT_EQ(canvas_at(canvas, 227, 329), 247);
    // Row 1 of the fade, column 0 of the fade: 170 + floor(85 x 5 / 6).
    EXPECT_EQ(canvas_at(canvas, 28, 31), 170 + 70);
}

TEST(NormaliseCanvas, LargerImagesShowTheirCentreUnfaded) {
    struct row {
        int width, height, first_column, first_row;
    };
    const row table[] = {{300, 360, 22, 0}, {400, 500, 72, 70}, {257, 361, 0, 0}};
    for (const row& t : table) {
        std::vector<std::uint8_t> image(static_cast<std::size_t>(t.width) * t.height);
        for (int y = 0; y < t.height; ++y)
            for (int x = 0; x < t.width; ++x)
                image[y * t.width + x] = static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
        context_holder caller(create_context(CONTEXT_FROM_IMAGE, image.data(),
                                             static_cast<std::uint32_t>(t.width),
                                             static_cast<std::uint32_t>(t.height), 500, 500));
        feature_context* canvas = nullptr;
        ASSERT_EQ(normalise_canvas(caller.c, &canvas), QV_OK);
        context_holder held(canvas);
        int mismatches = 0;
        for (int y = 0; y < 360; ++y)
            for (int x = 0; x < 256; ++x)
                mismatches += canvas_at(canvas, x, y) !=
                              image[(y + t.first_row) * t.width + x + t.first_column];
        EXPECT_EQ(mismatches, 0) << t.width << " x " << t.height;
    }
}

TEST(NormaliseCanvas, TinyImagesAndOutOfMemory) {
    // A one-pixel image: both fades run over the white surround and the
    // pixel itself; nothing is touched outside the canvas.
    const std::uint8_t one = 0;
    context_holder caller(create_context(CONTEXT_FROM_IMAGE, &one, 1, 1, 500, 500));
    feature_context* canvas = nullptr;
    ASSERT_EQ(normalise_canvas(caller.c, &canvas), QV_OK);
    EXPECT_EQ(canvas_at(canvas, 127, 179), 254);  // faded 5/6 in each pass
    destroy_context(&canvas);

    for (std::size_t n = 1; n <= 2; ++n) {
        qv_test::allocation_tracker tracker;
        tracker.fail_at(n);
        feature_context* failed = reinterpret_cast<feature_context*>(1);
        EXPECT_EQ(normalise_canvas(caller.c, &failed), QV_ERR_NO_MEMORY);
        EXPECT_EQ(failed, nullptr);
        EXPECT_EQ(tracker.live(), 0u);
    }
}

TEST(CanvasRegistration, OffsetOfTheFoundReferenceTile) {
    const canvas_offset o = registration_offset(40, 20, 128, 180);
    EXPECT_EQ(o.x, 24);
    EXPECT_EQ(o.y, 64);
    const canvas_offset centred = registration_offset(52, 52, 128, 180);
    EXPECT_EQ(centred.x, 0);  // 2 x 52 + 24 = 128
    EXPECT_EQ(centred.y, 0);  // 2 x 52 + 52 + 24 = 180
}

TEST(CanvasRegistration, ShiftMovesPixelsAndFillsWhite) {
    const std::vector<std::uint8_t> rows = row_numbers();
    const std::vector<std::uint8_t> cols = column_numbers();
    std::vector<std::uint8_t> r(256 * 360), c(256 * 360);
    shift_gray(rows.data(), r.data(), 64, 24);
    shift_gray(cols.data(), c.data(), 64, 24);
    EXPECT_EQ(r[0], 255);
    EXPECT_EQ(r[63 * 256 + 100], 255);
    EXPECT_EQ(c[100 * 256 + 23], 255);
    EXPECT_EQ(r[64 * 256 + 24], 0);
    EXPECT_EQ(c[64 * 256 + 24], 0);
    EXPECT_EQ(r[359 * 256 + 255], 295 % 251);
    EXPECT_EQ(c[359 * 256 + 255], 231);
    // Negative offsets pull from the other side; a huge one leaves white.
    shift_gray(cols.data(), c.data(), -10, -30);
    EXPECT_EQ(c[0], 30);
    EXPECT_EQ(c[349 * 256 + 225], 255 % 251);  // source (255, 359)
    EXPECT_EQ(c[349 * 256 + 226], 255);
    EXPECT_EQ(c[350 * 256 + 100], 255);
    shift_gray(cols.data(), c.data(), 0x7FFFFFFF, -0x7FFFFFFF);
    EXPECT_EQ(c[180 * 256 + 128], 255);
}

TEST(CanvasRegistration, RotationTruncatesTowardZero) {
    const std::vector<std::uint8_t> rows = row_numbers();
    const std::vector<std::uint8_t> cols = column_numbers();
    std::vector<std::uint8_t> r(256 * 360), c(256 * 360);
    // A zero turn copies.
    rotate_gray(rows.data(), r.data(), 0.0f);
    EXPECT_EQ(r, rows);

    // Step +3: S = 4821, C = 65358 (cos and sin of 0.07363108 x 65536).
    const auto theta = static_cast<float>(3 * 3.1415927410125732 * 0.0078125);
    rotate_gray(rows.data(), r.data(), theta);
    rotate_gray(cols.data(), c.data(), theta);
    // Destination (128, 179): RY = -65358, which truncates to 0, so the
    // source row is 180 (rounding down would give 179); RX = 4821 -> 128.
    EXPECT_EQ(r[179 * 256 + 128], 180);
    EXPECT_EQ(c[179 * 256 + 128], 128);
    // Destination (0, 0): RY = -128 x 4821 - 180 x 65358 -> row 180 - 188 < 0.
    EXPECT_EQ(r[0], 255);
    // Destination (0, 359): RY = -617088 + 11698082 -> 169 + 180 = 349,
    // RX = -128 x 65358 - 179 x 4821 -> -140 + 128 = -12: outside.
    EXPECT_EQ(r[359 * 256 + 0], 255);
    // Destination (255, 359): RY = 127 x 4821 + 179 x 65358 -> 187 + 180
    // = 367: outside; (20, 300): RY = -108 x 4821 + 120 x 65358 = 7322268
    // -> 111 + 180 = 291; RX = -108 x 65358 - 120 x 4821 = -7637184 ->
    // -116 + 128 = 12.
    EXPECT_EQ(r[359 * 256 + 255], 255);
    EXPECT_EQ(r[300 * 256 + 20], 291 % 251);
    EXPECT_EQ(c[300 * 256 + 20], 12);
}

TEST(CanvasRegistration, RowsInBandsEqualTheWholeTurnAndShift) {
    // The branch never holds the turned or the shifted canvas: any band of
    // rows it asks for must be those rows of the two whole steps, for
    // turns either way, no turn, and shifts that leave nothing or almost
    // nothing of the source.
    std::vector<std::uint8_t> source(256 * 360);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>((i * 7 + i / 256 * 13) % 251);
    struct row {
        int step;
        std::int32_t row_offset, column_offset;
    };
    const row table[] = {{0, 0, 0},     {3, 17, -40},  {-4, -64, 24},  {1, 359, 255},
                         {2, -359, -255}, {-1, 360, 0}, {4, 0, -256},   {-3, 0x7FFFFFFF, -0x7FFFFFFF}};
    for (const row& t : table) {
        const float theta = t.step == 0 ? 0.0f : static_cast<float>(t.step * 3.1415927410125732 * 0.0078125);
        std::vector<std::uint8_t> turned(256 * 360), whole(256 * 360);
        rotate_gray(source.data(), turned.data(), theta);
        shift_gray(turned.data(), whole.data(), t.row_offset, t.column_offset);
        const registered_canvas registered(source.data(), theta, t.row_offset, t.column_offset);
        for (const std::uint32_t first : {0u, 4u, 161u, 328u}) {
            std::vector<std::uint8_t> band(32 * 256 + 1, 0xEE);
            registered.rows(first, 32, band.data());
            EXPECT_EQ(std::memcmp(band.data(), whole.data() + first * 256, 32 * 256), 0)
                << "step " << t.step << " shift " << t.row_offset << "," << t.column_offset << " rows from " << first;
            EXPECT_EQ(band[32 * 256], 0xEE);
        }
    }
}

TEST(OrientationBranch, OrientationFormWithPairTable) {
    const qv_test::gray_image g = qv_test::ring_image(300, 360, 150, 180);
    const branch_run run = run_branch(g, orientation_parsed_header());
    ASSERT_EQ(run.code, QV_OK);
    bytes pairs, angles, strengths;
    ASSERT_TRUE(qv_test::split_orientation_data(run.data, &pairs, &angles, &strengths));
    EXPECT_EQ(angles.size(), 315u);
    EXPECT_EQ(strengths.size(), 315u);
    // Concentric rings: wherever the registered image lies on the canvas,
    // a large share of the blocks has a ridge direction.
    int oriented = 0;
    for (std::uint8_t s : strengths) oriented += s != 0;
    EXPECT_GT(oriented, 100);
    // The same call again gives the same bytes.
    EXPECT_EQ(run_branch(g, orientation_parsed_header()).data, run.data);
}

TEST(OrientationBranch, PairElementAndGridFromTheHeader) {
    const qv_test::gray_image g = qv_test::ring_image(300, 360, 150, 180);
    parsed_header h = orientation_parsed_header();

    // No pair table: the element stands with length 0, whatever the format.
    h.pair_cells = 0;
    h.pair_format = 9;
    h.grid_rows = 2;
    h.grid_columns = 3;
    branch_run run = run_branch(g, h);
    ASSERT_EQ(run.code, QV_OK);
    ASSERT_GE(run.data.size(), 5u);
    EXPECT_EQ(run.data[0], 0xC7);
    const bytes expected_start{0xC7, static_cast<std::uint8_t>(run.data.size() - 2), 0x03, 0x01,
                               0x00, 0x03, 0x06};
    EXPECT_EQ(bytes(run.data.begin(), run.data.begin() + 7), expected_start);
    EXPECT_EQ(run.data.size(), 2u + 1 + 2 + 8 + 8);

    // A pair table in another format than 5: 13.
    h.pair_cells = 256;
    h.pair_format = 7;
    EXPECT_EQ(run_branch(g, h).code, QV_ERR_UNSUPPORTED);

    // Grid larger than the canvas: the field's code.
    h.pair_format = 5;
    h.grid_rows = 22;
    h.grid_columns = 15;
    EXPECT_EQ(run_branch(g, h).code, QV_ERR_BAD_ARGUMENT);
    h.grid_rows = 0;
    h.grid_columns = 0;
    run = run_branch(g, h);
    ASSERT_EQ(run.code, QV_OK);
    bytes pairs, angles, strengths;
    ASSERT_TRUE(qv_test::split_orientation_data(run.data, &pairs, &angles, &strengths));
    EXPECT_TRUE(angles.empty());
    EXPECT_TRUE(strengths.empty());
}

TEST(OrientationBranch, EveryAllocationFailureReleasesEverything) {
    const qv_test::gray_image g = qv_test::ring_image(300, 360, 150, 180);
    context_holder context(create_context(CONTEXT_FROM_IMAGE, g.pixels.data(), 300, 360, 500, 500));
    const parsed_header h = orientation_parsed_header();
    std::size_t total = 0;
    {
        qv_test::allocation_tracker tracker;
        std::uint8_t* out = nullptr;
        std::int32_t length = 0;
        ASSERT_EQ(build_orientation_data(context.c, &h, &out, &length), QV_OK);
        qv_release(out);
        // The context keeps the canvas and its extraction; nothing else stays.
        ASSERT_NE(context.c->canvas, nullptr);
        destroy_context(&context.c->canvas);
        total = tracker.allocations();
        EXPECT_EQ(tracker.live(), 0u);
    }
    for (std::size_t n = 1; n <= total; ++n) {
        qv_test::allocation_tracker tracker;
        tracker.fail_at(n);
        std::uint8_t* out = reinterpret_cast<std::uint8_t*>(1);
        std::int32_t length = -1;
        const result r = build_orientation_data(context.c, &h, &out, &length);
        // The extraction may fall back instead of failing; everything else
        // reports the allocation.
        if (r != QV_OK) {
            EXPECT_EQ(r, QV_ERR_NO_MEMORY) << "allocation " << n;
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(length, 0);
        } else {
            qv_release(out);
        }
        destroy_context(&context.c->canvas);
        EXPECT_EQ(tracker.live(), 0u) << "allocation " << n;
    }
}
