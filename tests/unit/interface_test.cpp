// The library frame: argument checks of the exports, image intake and
// cropping, and the feature context's lifecycle.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <cfenv>

#include "common/feature_context.h"
#include "common/fp_guard.h"
#include "interface/image_crop.h"
#include "interface/image_intake.h"
#include "support/test_support.h"

using namespace qv;
using qv_test::gray_image;

namespace {

struct enrol_outputs {
    std::uint8_t* header = reinterpret_cast<std::uint8_t*>(1);
    std::int32_t header_length = -7;
    std::uint8_t* moc_template = reinterpret_cast<std::uint8_t*>(1);
    std::int32_t template_length = -7;
    std::int32_t quality = -7;
    bool untouched() const {
        return header == reinterpret_cast<std::uint8_t*>(1) && header_length == -7 &&
               moc_template == reinterpret_cast<std::uint8_t*>(1) && template_length == -7 &&
               quality == -7;
    }
};

}  // namespace

TEST(Exports, NullRequiredPointersAreRefusedWithNothingWritten) {
    const gray_image g = qv_test::ring_image(300, 360, 150, 180);
    const fingerprint_image image = g.record();
    for (int missing = 0; missing < 5; ++missing) {
        enrol_outputs o;
        const int32_t r = qv_image_to_moc_template(
            missing == 0 ? nullptr : &image, 214748, FORMAT_MOC_TILES,
            missing == 1 ? nullptr : &o.header, missing == 2 ? nullptr : &o.header_length,
            missing == 3 ? nullptr : &o.moc_template, missing == 4 ? nullptr : &o.template_length,
            &o.quality);
        EXPECT_EQ(r, QV_ERR_BAD_ARGUMENT) << "missing " << missing;
        EXPECT_TRUE(o.untouched()) << "missing " << missing;
    }
    for (int missing = 0; missing < 3; ++missing) {
        std::uint8_t* data = reinterpret_cast<std::uint8_t*>(1);
        std::int32_t length = -7;
        const std::uint8_t header[5] = {0xC5, 0x03, 0x03, 0x01, 0x00};
        EXPECT_EQ(qv_image_to_verification_data(missing == 0 ? nullptr : &image, header, 5,
                                                missing == 1 ? nullptr : &data,
                                                missing == 2 ? nullptr : &length),
                  QV_ERR_BAD_ARGUMENT);
        EXPECT_EQ(data, reinterpret_cast<std::uint8_t*>(1));
        EXPECT_EQ(length, -7);
    }
    std::int32_t score = -7;
    const std::uint8_t bytes[5] = {};
    EXPECT_EQ(qv_image_validate_moc_template(nullptr, bytes, 5, bytes, 5, &score), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(score, -7);
    EXPECT_EQ(qv_image_validate_moc_template(&image, bytes, 5, bytes, 5, nullptr), QV_ERR_BAD_ARGUMENT);
}

TEST(Exports, OnlyTheTileFormatCodeIsAccepted) {
    const gray_image g = qv_test::ring_image(300, 360, 150, 180);
    const fingerprint_image image = g.record();
    for (int32_t format : {0x18001, 0x18003, 0}) {
        enrol_outputs o;
        EXPECT_EQ(qv_image_to_moc_template(&image, 214748, format, &o.header, &o.header_length,
                                           &o.moc_template, &o.template_length, &o.quality),
                  QV_ERR_BAD_ARGUMENT);
        EXPECT_TRUE(o.untouched());
    }
}

TEST(Exports, ImageRecordsThatCannotBeReadAreRefusedBeforeAnyAllocation) {
    struct bad_case { int32_t width, height; bool pixels; };
    const std::uint8_t pixel = 0;
    for (const bad_case c : {bad_case{-1, 10, true}, bad_case{10, -1, true},
                             bad_case{65536, 65537, true}, bad_case{100, 100, false}}) {
        fingerprint_image image{c.width, c.height, 500, 500, 0, 0, 1, c.pixels ? &pixel : nullptr};
        qv_test::allocation_tracker tracker;
        enrol_outputs o;
        EXPECT_EQ(qv_image_to_moc_template(&image, 214748, FORMAT_MOC_TILES, &o.header,
                                           &o.header_length, &o.moc_template, &o.template_length,
                                           &o.quality),
                  QV_ERR_BAD_ARGUMENT);
        EXPECT_TRUE(o.untouched());
        std::int32_t score = -7;
        EXPECT_EQ(qv_image_validate_moc_template(&image, &pixel, 5, &pixel, 5, &score), QV_ERR_BAD_ARGUMENT);
        EXPECT_EQ(score, -7);
        EXPECT_EQ(tracker.allocations(), 0u);
    }
}

// What the header documents about the outputs once the arguments are
// accepted: refusals leave NULL / 0, and verification data of length 0
// still comes in a buffer of its own that the caller releases.
TEST(Exports, OutputsAfterAcceptedArgumentsAreNullOrAnEmptyBuffer) {
    const gray_image finger = qv_test::ring_image(300, 360, 150, 180);
    const fingerprint_image image = finger.record();
    enrol_outputs refused;
    EXPECT_EQ(qv_image_to_moc_template(&image, 2146, FORMAT_MOC_TILES, &refused.header, &refused.header_length,
                                       &refused.moc_template, &refused.template_length, &refused.quality),
              QV_ERR_UNSUPPORTED);
    EXPECT_EQ(refused.header, nullptr);
    EXPECT_EQ(refused.header_length, 0);
    EXPECT_EQ(refused.moc_template, nullptr);
    EXPECT_EQ(refused.template_length, 0);
    EXPECT_EQ(refused.quality, 0);

    enrol_outputs o;
    ASSERT_EQ(qv_image_to_moc_template(&image, 214748, FORMAT_MOC_TILES, &o.header, &o.header_length,
                                       &o.moc_template, &o.template_length, &o.quality),
              QV_OK);
    const gray_image blank = qv_test::uniform_image(300, 360, 255);
    const fingerprint_image no_finger = blank.record();
    std::uint8_t* data = reinterpret_cast<std::uint8_t*>(1);
    std::int32_t length = -7;
    ASSERT_EQ(qv_image_to_verification_data(&no_finger, o.header, o.header_length, &data, &length), QV_OK);
    EXPECT_EQ(length, 0);
    EXPECT_NE(data, nullptr);  // a buffer of its own, released like any other
    EXPECT_NE(data, reinterpret_cast<std::uint8_t*>(1));
    qv_free_template(data);

    data = reinterpret_cast<std::uint8_t*>(1);
    length = -7;
    EXPECT_EQ(qv_image_to_verification_data(&image, o.header, 4, &data, &length), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0);
    std::int32_t score = -7;
    EXPECT_EQ(qv_image_validate_moc_template(&image, o.header, o.header_length, o.moc_template, 4, &score),
              QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(score, 0);
    qv_free_template(o.header);
    qv_free_template(o.moc_template);
}

TEST(Exports, FreeAcceptsNull) { EXPECT_EQ(qv_free_template(nullptr), QV_OK); }

TEST(Exports, IntakeFailuresAtEveryAllocationReportNoMemoryAndLeakNothing) {
    const gray_image g = qv_test::ring_image(400, 420, 200, 210);
    feature_context* context = nullptr;
    std::size_t total;
    {
        qv_test::allocation_tracker tracker;
        const fingerprint_image image = g.record();
        ASSERT_EQ(intake_image(&image, &context), QV_OK);
        ASSERT_EQ(destroy_context(&context), QV_OK);
        total = tracker.allocations();
        EXPECT_EQ(tracker.live(), 0u);
    }
    for (std::size_t n = 1; n <= total; ++n) {
        qv_test::allocation_tracker tracker;
        tracker.fail_at(n);
        const fingerprint_image image = g.record();
        EXPECT_EQ(intake_image(&image, &context), QV_ERR_NO_MEMORY) << n;
        EXPECT_EQ(context, nullptr);
        EXPECT_EQ(tracker.live(), 0u) << n;
    }
}

TEST(BiometricSubtype, TrailerBytesFollowHandAndFinger) {
    const std::uint8_t expected[] = {0x25, 0x29, 0x2D, 0x31, 0x35, 0x26, 0x2A, 0x2E, 0x32, 0x36};
    for (int position = 1; position <= 10; ++position)
        EXPECT_EQ(biometric_subtype(position), expected[position - 1]);
    for (int position : {0, 11, -1}) EXPECT_EQ(biometric_subtype(position), 0);
}

// --- cropping --------------------------------------------------------------

namespace {

// Where crop_image_window said the last crop's window lay.
std::uint32_t reported_x = 0, reported_y = 0;

std::vector<std::uint8_t> crop(const gray_image& g, std::uint32_t* w, std::uint32_t* h) {
    std::vector<std::uint8_t> buffer = g.pixels;
    EXPECT_EQ(crop_image(buffer.data(), g.width, g.height, w, h), QV_OK);
    buffer.resize(static_cast<std::size_t>(*w) * *h);
    // The crop that reports its window cuts the same pixels.
    std::vector<std::uint8_t> again = g.pixels;
    std::uint32_t w2 = 0, h2 = 0;
    EXPECT_EQ(crop_image_window(again.data(), g.width, g.height, &w2, &h2, &reported_x, &reported_y), QV_OK);
    EXPECT_EQ(w2, *w);
    EXPECT_EQ(h2, *h);
    again.resize(static_cast<std::size_t>(w2) * h2);
    EXPECT_EQ(again, buffer);
    return buffer;
}

// The window the crop kept, found by comparing with the original, and the
// one it reported.
bool window_at(const gray_image& g, const std::vector<std::uint8_t>& cut, std::uint32_t w,
               std::uint32_t h, std::uint32_t x0, std::uint32_t y0) {
    if (reported_x != x0 || reported_y != y0) return false;
    for (std::uint32_t i = 0; i < h; ++i)
        if (std::memcmp(&cut[i * w], &g.pixels[(y0 + i) * g.width + x0], w) != 0) return false;
    return true;
}

// Flat bright image with a textured band of ridges at rows [r0, r1).
gray_image banded(int width, int height, int r0, int r1, bool rows) {
    gray_image g = qv_test::uniform_image(width, height, 230);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int along = rows ? y : x;
            if (along >= r0 && along < r1 && ((rows ? x : y) / 3) % 2 == 0)
                g.pixels[y * width + x] = 40;
        }
    return g;
}

}  // namespace

TEST(CropImage, ImagesThatFitAreUnchanged) {
    for (auto size : {std::pair<int, int>{300, 360}, {256, 360}, {120, 80}}) {
        const gray_image g = qv_test::ring_image(size.first, size.second, 60, 40);
        std::uint32_t w, h;
        const auto cut = crop(g, &w, &h);
        EXPECT_EQ(w, static_cast<std::uint32_t>(size.first));
        EXPECT_EQ(h, static_cast<std::uint32_t>(size.second));
        EXPECT_EQ(cut, g.pixels);
    }
}

TEST(CropImage, OneSpareColumnKeepsColumnsFromZero) {
    const gray_image g = banded(301, 360, 200, 301, false);
    std::uint32_t w, h;
    const auto cut = crop(g, &w, &h);
    EXPECT_EQ(w, 300u);
    EXPECT_TRUE(window_at(g, cut, w, h, 0, 0));
}

TEST(CropImage, WindowMovesTowardTheTexturedPart) {
    // Ridges in the lower rows: the row window moves down as far as it may
    // (the window ending at the last row is no candidate).
    const gray_image low = banded(256, 460, 300, 460, true);
    std::uint32_t w, h;
    auto cut = crop(low, &w, &h);
    EXPECT_EQ(w, 256u);
    EXPECT_EQ(h, 360u);
    EXPECT_TRUE(window_at(low, cut, w, h, 0, 99));
    // Ridges on the right, only the width too long.
    const gray_image right = banded(400, 300, 250, 400, false);
    cut = crop(right, &w, &h);
    EXPECT_EQ(w, 300u);
    EXPECT_EQ(h, 300u);
    EXPECT_TRUE(window_at(right, cut, w, h, 99, 0));
}

TEST(CropImage, BothAxesAreSearchedSeparatelyAndCutFromTheOriginalPixels) {
    // Texture exactly in columns 80..379 and rows 20..379 of a 400 x 400
    // image: only x0 = 80, y0 = 20 leaves out nothing but flat lines.
    gray_image g = qv_test::uniform_image(400, 400, 230);
    for (int y = 20; y < 380; ++y)
        for (int x = 80; x < 380; ++x)
            if ((x / 3) % 2 == 0) g.pixels[y * 400 + x] = 40;
    std::uint32_t w, h;
    const auto cut = crop(g, &w, &h);
    ASSERT_EQ(w, 300u);
    ASSERT_EQ(h, 360u);
    EXPECT_TRUE(window_at(g, cut, w, h, 80, 20));
}

TEST(CropImage, UniformImageKeepsOffsetsZero) {
    gray_image g = qv_test::uniform_image(500, 500, 90);
    g.pixels[0] = 1;  // marks the top-left corner
    std::uint32_t w, h;
    const auto cut = crop(g, &w, &h);
    EXPECT_EQ(w, 300u);
    EXPECT_EQ(h, 360u);
    EXPECT_TRUE(window_at(g, cut, w, h, 0, 0));
}

TEST(CropImage, TinyAndDegenerateSidesReadNothingOutside) {
    // Exact-size heap buffers let ASan see any read outside the image.
    for (auto size : {std::pair<std::uint32_t, std::uint32_t>{8, 8}, {8, 400}, {500, 0}, {0, 500},
                      {0, 0}, {1, 1}, {2, 900}, {900, 3}}) {
        const std::uint32_t area = size.first * size.second;
        std::unique_ptr<std::uint8_t[]> image(new std::uint8_t[area + (area == 0)]);
        for (std::uint32_t i = 0; i < area; ++i) image[i] = static_cast<std::uint8_t>(i * 37);
        std::uint32_t w = 99, h = 99;
        ASSERT_EQ(crop_image(image.get(), size.first, size.second, &w, &h), QV_OK);
        EXPECT_EQ(w, std::min(size.first, 300u));
        EXPECT_EQ(h, std::min(size.second, 360u));
    }
}

TEST(TextureMap, FlatAreasAndSmallImagesBecomeWhite) {
    std::vector<std::uint8_t> small(8 * 30, 17);
    small[40] = 200;
    ASSERT_EQ(texture_map(small.data(), 8, 30), QV_OK);
    for (std::uint8_t v : small) EXPECT_EQ(v, 255);
    // A dark pixel between bright ones two pixels away becomes low.
    gray_image g = qv_test::uniform_image(20, 20, 200);
    g.pixels[10 * 20 + 10] = 50;
    ASSERT_EQ(texture_map(g.pixels.data(), 20, 20), QV_OK);
    EXPECT_EQ(g.pixels[10 * 20 + 10], 255 - 150);
    EXPECT_EQ(g.pixels[10 * 20 + 11], 255);
}

// --- feature context -------------------------------------------------------

TEST(FeatureContext, NullPixelsGiveWhiteAndZeroAreaGivesNoImage) {
    feature_context* c = create_context(CONTEXT_CANVAS, nullptr, 256, 360, 500, 500);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->context_kind, CONTEXT_CANVAS);
    EXPECT_EQ(c->gray_width, 256u);
    EXPECT_EQ(c->gray_height, 360u);
    for (std::uint32_t i = 0; i < 256u * 360u; ++i) ASSERT_EQ(c->gray[i], 255);
    EXPECT_EQ(c->ridge_map, nullptr);
    EXPECT_EQ(c->placement_code, 0);
    EXPECT_EQ(destroy_context(&c), QV_OK);
    EXPECT_EQ(c, nullptr);

    const std::uint8_t px = 3;
    c = create_context(CONTEXT_FROM_IMAGE, &px, 0, 10, 500, 500);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->gray, nullptr);
    EXPECT_EQ(c->gray_width, 0u);
    EXPECT_EQ(c->gray_height, 0u);
    EXPECT_EQ(c->gray_x_dpi, 0);
    EXPECT_EQ(destroy_context(&c), QV_OK);
}

TEST(FeatureContext, DestroyHandlesNullAndWipesEveryFeatureBuffer) {
    feature_context* none = nullptr;
    EXPECT_EQ(destroy_context(&none), QV_OK);
    EXPECT_EQ(destroy_context(nullptr), QV_ERR_BAD_ARGUMENT);

    const gray_image g = qv_test::ring_image(40, 30, 20, 15);
    feature_context* c = create_context(CONTEXT_FROM_IMAGE, g.pixels.data(), 40, 30, 500, 500);
    ASSERT_NE(c, nullptr);
    c->ridge_map = static_cast<std::uint8_t*>(qv_allocate(40 * 30));
    std::memset(c->ridge_map, 1, 40 * 30);
    c->ridge_bits_width = 24;
    c->ridge_bits_height = 15;
    c->ridge_bits = static_cast<std::uint8_t*>(qv_allocate(24 * 15 / 8));
    std::memset(c->ridge_bits, 0xAB, 24 * 15 / 8);
    c->minutia_count = 3;
    c->minutiae = qv_allocate_array<minutia>(3);
    std::memset(c->minutiae, 0x5A, 3 * sizeof(minutia));
    // The context wipes each buffer itself before releasing it.
    qv_test::allocation_tracker tracker;
    EXPECT_EQ(destroy_context(&c), QV_OK);
    EXPECT_EQ(tracker.releases(), 5u);
    // Only the record itself (sizes, pointers, cached figures) is released
    // as it stands.
    EXPECT_EQ(tracker.dirty_releases(), 1u);
}

// --- floating-point guard --------------------------------------------------

TEST(FloatingPointGuard, MasksTrapsInsideAndRestoresMasksAndFlagsAfter) {
    std::feclearexcept(FE_ALL_EXCEPT);
    std::feraiseexcept(FE_INEXACT);
#if defined(__GLIBC__)
    const int before_traps = feenableexcept(FE_DIVBYZERO | FE_INVALID);
#endif
    {
        floating_point_guard guard;
        volatile double zero = 0.0;
        volatile double r = 1.0 / zero;  // would trap without the guard
        (void)r;
        EXPECT_TRUE(std::fetestexcept(FE_DIVBYZERO));
    }
    EXPECT_FALSE(std::fetestexcept(FE_DIVBYZERO));
    EXPECT_TRUE(std::fetestexcept(FE_INEXACT));
#if defined(__GLIBC__)
    EXPECT_EQ(fegetexcept(), FE_DIVBYZERO | FE_INVALID);
    fedisableexcept(FE_ALL_EXCEPT);
    feenableexcept(before_traps);
#endif
    std::feclearexcept(FE_ALL_EXCEPT);
}
