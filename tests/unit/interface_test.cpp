// The library frame: argument checks of the exports, image intake and
// cropping, and the feature context's lifecycle.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <string>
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

// Drives the enrolment, verification and matching exports with bad, empty and good input, then the
// crop, texture map, feature context and floating-point guard beneath them, checking results,
// outputs and heap use. The export tests preload the outputs with sentinel values, so that a
// refusal that writes nothing can be told from one that clears the outputs to null and zero.
// Images come from synthetic generators, and the exports see them as records taken from a
// gray_image that stays alive in the test. Tests that count allocations set up a tracker before
// the calls they measure; the failure test first counts a full run, then refuses each allocation
// in turn.
struct enrol_outputs {
    // Address 1 is neither null nor something an allocator hands out, so an untouched pointer, a
    // cleared one and a real buffer stay distinguishable. It must not be dereferenced or released.
    std::uint8_t* header = reinterpret_cast<std::uint8_t*>(1);
    // A refusal that clears its outputs leaves 0 and a real length is not negative, so -7 can only
    // mean that nothing was written.
    std::int32_t header_length = -7;
    std::uint8_t* moc_template = reinterpret_cast<std::uint8_t*>(1);
    std::int32_t template_length = -7;
    std::int32_t quality = -7;
    // A call that merely clears the outputs to null and 0 counts as having touched them; tests of
    // such refusals compare the fields one by one instead.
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
    // Each round makes one pointer null: 0 is the image, 1 the header, 2 its length, 3 the
    // template, 4 its length. Quality is passed in every round because it is optional: a later
    // test passes null for it and gets past the argument check.
    for (int missing = 0; missing < 5; ++missing) {
        // Fresh sentinels every round, so a stray write is charged to the pointer that was missing
        // in that round.
        enrol_outputs o;
        const int32_t r = qv_image_to_moc_template(
            missing == 0 ? nullptr : &image, 214748, FORMAT_MOC_TILES,
            missing == 1 ? nullptr : &o.header, missing == 2 ? nullptr : &o.header_length,
            missing == 3 ? nullptr : &o.moc_template, missing == 4 ? nullptr : &o.template_length,
            &o.quality);
        EXPECT_EQ(r, QV_ERR_BAD_ARGUMENT) << "missing " << missing;
        EXPECT_TRUE(o.untouched()) << "missing " << missing;
    }
    // The same scheme for verification data: 0 drops the image, 1 the buffer pointer, 2 the length
    // pointer. The header stays non-null, and the outputs that were passed must keep their
    // sentinels.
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
    // The score is this export's only output, so unlike the quality of an enrolment it may not be
    // left out.
    EXPECT_EQ(qv_image_validate_moc_template(&image, bytes, 5, bytes, 5, nullptr), QV_ERR_BAD_ARGUMENT);
}

TEST(Exports, OnlyTheTileFormatCodeIsAccepted) {
    const gray_image g = qv_test::ring_image(300, 360, 150, 180);
    const fingerprint_image image = g.record();
    // The image and the rate are the ones that enrol successfully further down, so only the format
    // code can cause the refusal. Outputs stay untouched, which places this check among the
    // argument checks, before the outputs are cleared.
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
    // 65536 x 65537 is 4294967296 + 65536, so a 32-bit product would wrap to a harmless-looking
    // 65536. The last case has a sensible size but no pixels.
    for (const bad_case c : {bad_case{-1, 10, true}, bad_case{10, -1, true},
                             bad_case{65536, 65537, true}, bad_case{100, 100, false}}) {
        // Even the huge case points at a single byte, so the sizes must be judged before any pixel
        // is read.
        fingerprint_image image{c.width, c.height, 500, 500, 0, 0, 1, c.pixels ? &pixel : nullptr};
        qv_test::allocation_tracker tracker;
        enrol_outputs o;
        EXPECT_EQ(qv_image_to_moc_template(&image, 214748, FORMAT_MOC_TILES, &o.header,
                                           &o.header_length, &o.moc_template, &o.template_length,
                                           &o.quality),
                  QV_ERR_BAD_ARGUMENT);
        EXPECT_TRUE(o.untouched());
        std::int32_t score = -7;
        // Header and template claim five bytes but point at one, so the image record has to be
        // refused before either is read.
        EXPECT_EQ(qv_image_validate_moc_template(&image, &pixel, 5, &pixel, 5, &score), QV_ERR_BAD_ARGUMENT);
        EXPECT_EQ(score, -7);
        // The tracker spans both calls above, so neither the enrolment nor the match may have
        // allocated.
        EXPECT_EQ(tracker.allocations(), 0u);
    }
}

// An image without a pixel, however long its other side, is refused as
// too small before anything is allocated (it took minutes and gigabytes
// when the crop ran first); a rate below the lowest level still says so.
TEST(Exports, ImagesWithoutPixelsAreRefusedBeforeAnyAllocation) {
    const std::uint8_t pixel = 0;
    struct zero_case { int32_t width, height; };
    // A null pixel pointer is no argument error here, as there is no pixel to read; the 100 x 100
    // record without pixels above is refused with its outputs untouched. The long sides go up to
    // the largest 32-bit signed value.
    for (const zero_case c : {zero_case{0, 1 << 26}, zero_case{0, 2147483647}, zero_case{2147483647, 0}, zero_case{0, 0}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        fingerprint_image image{c.width, c.height, 500, 500, 0, 0, 1, nullptr};
        qv_test::allocation_tracker tracker;
        enrol_outputs o;
        EXPECT_EQ(qv_image_to_moc_template(&image, 214748, FORMAT_MOC_TILES, &o.header, &o.header_length,
                                           &o.moc_template, &o.template_length, &o.quality),
                  QV_ERR_BAD_ARGUMENT);
        // Cleared outputs show that the arguments were accepted first and the size refused
        // afterwards, although the result code is the same as for a bad argument.
        EXPECT_TRUE(o.header == nullptr && o.header_length == 0 && o.moc_template == nullptr && o.quality == 0);
        // With the same empty image the result changes to QV_ERR_UNSUPPORTED, so the rate is
        // judged before the image size. The null quality does not count as a bad argument.
        EXPECT_EQ(qv_image_to_moc_template(&image, 2146, FORMAT_MOC_TILES, &o.header, &o.header_length,
                                           &o.moc_template, &o.template_length, nullptr),
                  QV_ERR_UNSUPPORTED);
        std::uint8_t* data = reinterpret_cast<std::uint8_t*>(1);
        std::int32_t data_length = -7, score = -7;
        EXPECT_EQ(qv_image_to_verification_data(&image, &pixel, 1, &data, &data_length), QV_ERR_BAD_ARGUMENT);
        EXPECT_TRUE(data == nullptr && data_length == 0);
        EXPECT_EQ(qv_image_validate_moc_template(&image, &pixel, 1, &pixel, 1, &score), QV_ERR_BAD_ARGUMENT);
        // 0 rather than -7: this refusal also comes after the outputs have been cleared.
        EXPECT_EQ(score, 0);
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
    // The image is good, so the rate of 2146 alone causes the refusal.
    EXPECT_EQ(qv_image_to_moc_template(&image, 2146, FORMAT_MOC_TILES, &refused.header, &refused.header_length,
                                       &refused.moc_template, &refused.template_length, &refused.quality),
              QV_ERR_UNSUPPORTED);
    EXPECT_EQ(refused.header, nullptr);
    EXPECT_EQ(refused.header_length, 0);
    EXPECT_EQ(refused.moc_template, nullptr);
    EXPECT_EQ(refused.template_length, 0);
    EXPECT_EQ(refused.quality, 0);

    enrol_outputs o;
    // An assertion, because the rest of the test needs this header and template.
    ASSERT_EQ(qv_image_to_moc_template(&image, 214748, FORMAT_MOC_TILES, &o.header, &o.header_length,
                                       &o.moc_template, &o.template_length, &o.quality),
              QV_OK);
    const gray_image blank = qv_test::uniform_image(300, 360, 255);
    const fingerprint_image no_finger = blank.record();
    std::uint8_t* data = reinterpret_cast<std::uint8_t*>(1);
    std::int32_t length = -7;
    // An image without a finger is not an error for verification: the call succeeds and reports it
    // through a length of 0.
    ASSERT_EQ(qv_image_to_verification_data(&no_finger, o.header, o.header_length, &data, &length), QV_OK);
    EXPECT_EQ(length, 0);
    EXPECT_NE(data, nullptr);  // a buffer of its own, released like any other
    EXPECT_NE(data, reinterpret_cast<std::uint8_t*>(1));
    qv_free_template(data);

    // The buffer was just released, so the sentinel replaces a dangling pointer before the next
    // call.
    data = reinterpret_cast<std::uint8_t*>(1);
    length = -7;
    // The header is genuine but cut to its first 4 bytes. The refusal comes after the outputs were
    // cleared, so there is no buffer to release here.
    EXPECT_EQ(qv_image_to_verification_data(&image, o.header, 4, &data, &length), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0);
    std::int32_t score = -7;
    // Here the header is whole and only the template is cut to 4 bytes, so the refusal must come
    // from the template's length.
    EXPECT_EQ(qv_image_validate_moc_template(&image, o.header, o.header_length, o.moc_template, 4, &score),
              QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(score, 0);
    // Header and template are separate buffers, and each needs its own release.
    qv_free_template(o.header);
    qv_free_template(o.moc_template);
}

TEST(Exports, FreeAcceptsNull) { EXPECT_EQ(qv_free_template(nullptr), QV_OK); }

TEST(Exports, ComeFromTheLibraryThisSuiteIsBuiltAgainst) {
    // Built twice: against the static library, and against libqvmoc.so,
    // whose exports must then be the ones called.
    Dl_info info{};
    // Unlike most calls, dladdr returns 0 on failure. On success dli_fname is the path of the
    // executable or library that holds the function's address.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&qv_image_to_moc_template), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    const std::string file = info.dli_fname;
#ifdef QV_TEST_SHARED_LIBRARY
    // Searched as a part of the string, since the path may begin with a directory.
    EXPECT_NE(file.find("libqvmoc.so"), std::string::npos) << file;
#else
    EXPECT_EQ(file.find("libqvmoc.so"), std::string::npos) << file;
#endif
}

TEST(Exports, IntakeFailuresAtEveryAllocationReportNoMemoryAndLeakNothing) {
    // Larger than the 300 x 360 crop window on both sides, so the run is not limited to images
    // that fit as they are.
    const gray_image g = qv_test::ring_image(400, 420, 200, 210);
    feature_context* context = nullptr;
    std::size_t total;
    {
        qv_test::allocation_tracker tracker;
        const fingerprint_image image = g.record();
        ASSERT_EQ(intake_image(&image, &context), QV_OK);
        ASSERT_EQ(destroy_context(&context), QV_OK);
        // The count of one complete intake and release. It sets the range of the loop below, so
        // every allocation of that run gets its turn to fail.
        total = tracker.allocations();
        EXPECT_EQ(tracker.live(), 0u);
    }
    for (std::size_t n = 1; n <= total; ++n) {
        // A new tracker each round, so the count towards the refused allocation and the live
        // blocks belong to this round alone.
        qv_test::allocation_tracker tracker;
        tracker.fail_at(n);
        const fingerprint_image image = g.record();
        EXPECT_EQ(intake_image(&image, &context), QV_ERR_NO_MEMORY) << n;
        // The context was set to null by the earlier destroy and must still be null after a failed
        // intake, which leaves the caller nothing to release.
        EXPECT_EQ(context, nullptr);
        EXPECT_EQ(tracker.live(), 0u) << n;
    }
}

TEST(BiometricSubtype, TrailerBytesFollowHandAndFinger) {
    const std::uint8_t expected[] = {0x25, 0x29, 0x2D, 0x31, 0x35, 0x26, 0x2A, 0x2E, 0x32, 0x36};
    for (int position = 1; position <= 10; ++position)
        EXPECT_EQ(biometric_subtype(position), expected[position - 1]);
    // Just below the range, just above it and negative: a position outside 1 to 10 gives 0, which
    // is none of the ten valid values.
    for (int position : {0, 11, -1}) EXPECT_EQ(biometric_subtype(position), 0);
}

// --- cropping --------------------------------------------------------------

namespace {

// The window the crop kept, found by comparing with the original.
bool window_at(const gray_image& g, const std::vector<std::uint8_t>& cut, std::uint32_t w,
               std::uint32_t h, std::uint32_t x0, std::uint32_t y0) {
    // The cut packs its rows w bytes apart while the original's rows are g.width apart, so row i
    // of the cut is compared with row y0 + i of the original from column x0. The caller must make
    // sure that x0 + w and y0 + h stay inside the original; nothing here checks it.
    for (std::uint32_t i = 0; i < h; ++i)
        if (std::memcmp(&cut[i * w], &g.pixels[(y0 + i) * g.width + x0], w) != 0) return false;
    return true;
}

// Flat bright image with a textured band of ridges at rows [r0, r1).
gray_image banded(int width, int height, int r0, int r1, bool rows) {
    gray_image g = qv_test::uniform_image(width, height, 230);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The band is limited along one axis and its stripes alternate along the other, three
            // pixels dark and three bright. Every line inside the band therefore has the same
            // texture, and every line outside it is flat.
            const int along = rows ? y : x;
            if (along >= r0 && along < r1 && ((rows ? x : y) / 3) % 2 == 0)
                g.pixels[y * width + x] = 40;
        }
    return g;
}

}  // namespace

TEST(CropImage, KeepsTheMostTexturedWindowOfTheOriginalPixels) {
    // Texture exactly in columns 80..379 and rows 20..379 of a 400 x 400
    // image: only x0 = 80, y0 = 20 leaves out nothing but flat lines.
    gray_image both = qv_test::uniform_image(400, 400, 230);
    for (int y = 20; y < 380; ++y)
        for (int x = 80; x < 380; ++x)
            if ((x / 3) % 2 == 0) both.pixels[static_cast<std::size_t>(y) * 400 + static_cast<std::size_t>(x)] = 40;
    gray_image corner = qv_test::uniform_image(500, 500, 90);
    // Any other offset would lose this pixel and fail the comparison. It lies in the outermost
    // rows and columns, which the texture map leaves out, so the image still counts as uniform and
    // the offsets stay 0.
    corner.pixels[0] = 1;  // marks the top-left corner
    const auto patterned = [](int width, int height) {
        gray_image g = qv_test::uniform_image(width, height, 0);
        // The value wraps at 256, and as 37 is odd, 256 pixels in a row all differ, so a shifted
        // cut cannot pass for the right one.
        for (std::size_t i = 0; i < g.pixels.size(); ++i) g.pixels[i] = static_cast<std::uint8_t>(i * 37);
        return g;
    };
    struct case_ {
        const char* what;
        gray_image image;
        std::uint32_t width, height;
        int x0, y0;  // the window kept; -1: not checked
    };
    // At most 300 columns and 360 rows are kept. For 460 rows the excess is 100 and the offsets
    // tried are 0 to 99, so ridges at the bottom give 99 and not 100. With 301 columns the only
    // offset tried is 0, even though the ridges lie to the right.
    const case_ cases[] = {
        {"fits: unchanged", qv_test::ring_image(300, 360, 60, 40), 300, 360, 0, 0},
        {"fits: unchanged", qv_test::ring_image(256, 360, 60, 40), 256, 360, 0, 0},
        {"fits: unchanged", qv_test::ring_image(120, 80, 60, 40), 120, 80, 0, 0},
        {"one spare column keeps columns from zero", banded(301, 360, 200, 301, false), 300, 360, 0, 0},
        // The row window moves down as far as it may (the window ending at
        // the last row is no candidate).
        {"ridges in the lower rows", banded(256, 460, 300, 460, true), 256, 360, 0, 99},
        {"ridges on the right, only the width too long", banded(400, 300, 250, 400, false), 300, 300, 99, 0},
        {"both axes searched separately", both, 300, 360, 80, 20},
        {"uniform image keeps offsets zero", corner, 300, 360, 0, 0},
        // Tiny and degenerate sides read nothing outside the image.
        {"8 x 8", patterned(8, 8), 8, 8, 0, 0},
        {"8 x 400", patterned(8, 400), 8, 360, -1, -1},
        {"500 x 0", patterned(500, 0), 300, 0, -1, -1},
        {"0 x 500", patterned(0, 500), 0, 360, -1, -1},
        {"0 x 0", patterned(0, 0), 0, 0, -1, -1},
        {"1 x 1", patterned(1, 1), 1, 1, 0, 0},
        {"2 x 900", patterned(2, 900), 2, 360, -1, -1},
        {"900 x 3", patterned(900, 3), 300, 3, -1, -1},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << " (" << c.image.width << " x " << c.image.height << ")");
        // Exact-size heap copies let ASan see any read outside the image.
        const std::size_t area = c.image.pixels.size();
        const auto heap_copy = [&] {
            // An empty image still gets one byte of storage, and the copy is skipped because the
            // data pointer of an empty vector may be null.
            std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[area + (area == 0)]);
            if (area != 0) std::memcpy(copy.get(), c.image.pixels.data(), area);
            return copy;
        };
        const auto width = static_cast<std::uint32_t>(c.image.width), height = static_cast<std::uint32_t>(c.image.height);
        const std::unique_ptr<std::uint8_t[]> image = heap_copy();
        // 99 is no expected size in the table, so a size left unwritten shows up.
        std::uint32_t w = 99, h = 99;
        ASSERT_EQ(crop_image(image.get(), width, height, &w, &h), QV_OK);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        // The crop works in place and leaves the kept window packed at the start of the buffer, w
        // bytes a row. That is why each call gets its own copy and c.image remains as the original
        // to compare with.
        const std::vector<std::uint8_t> cut(image.get(), image.get() + std::size_t{w} * h);
        // The crop that reports its window cuts the same pixels.
        const std::unique_ptr<std::uint8_t[]> again = heap_copy();
        std::uint32_t w2 = 0, h2 = 0, reported_x = 99, reported_y = 99;
        ASSERT_EQ(crop_image_window(again.get(), width, height, &w2, &h2, &reported_x, &reported_y), QV_OK);
        EXPECT_EQ(w2, w);
        EXPECT_EQ(h2, h);
        // Differing sizes have been reported already; comparing the buffers by the wrong size
        // would only add noise.
        if (w2 == w && h2 == h) {
            EXPECT_EQ(std::vector<std::uint8_t>(again.get(), again.get() + std::size_t{w} * h), cut);
        }
        // The size must be right before window_at runs, or it could read outside the original. The
        // rows with -1 are checked for size and for agreement between the two crops only.
        if (c.x0 >= 0 && w == c.width && h == c.height) {
            EXPECT_TRUE(window_at(c.image, cut, w, h, static_cast<std::uint32_t>(c.x0),
                                  static_cast<std::uint32_t>(c.y0)));
            EXPECT_EQ(reported_x, static_cast<std::uint32_t>(c.x0));
            EXPECT_EQ(reported_y, static_cast<std::uint32_t>(c.y0));
        }
    }
}

TEST(TextureMap, FlatAreasAndSmallImagesBecomeWhite) {
    std::vector<std::uint8_t> small(8 * 30, 17);
    // Leaving out four columns on each side of an 8-column image leaves none to look at, so even
    // this bright pixel has no effect.
    small[40] = 200;
    ASSERT_EQ(texture_map(small.data(), 8, 30), QV_OK);
    for (std::uint8_t v : small) EXPECT_EQ(v, 255);
    // A dark pixel between bright ones two pixels away becomes low.
    gray_image g = qv_test::uniform_image(20, 20, 200);
    g.pixels[10 * 20 + 10] = 50;
    ASSERT_EQ(texture_map(g.pixels.data(), 20, 20), QV_OK);
    // The map stores 255 less the amount by which the brightest pixel of the window exceeds the
    // pixel itself: 200 - 50 = 150 gives 105. The pixel to its right is already at the maximum of
    // 200, so its difference is 0 and it becomes 255.
    EXPECT_EQ(g.pixels[10 * 20 + 10], 255 - 150);
    EXPECT_EQ(g.pixels[10 * 20 + 11], 255);
}

TEST(TextureMap, WindowReachesFourPixelsInEveryDirectionInStepsOfTwo) {
    // One bright pixel on black: a black pixel turns 255 - 200 where its
    // window (rows and columns -4, -2, 0, 2, 4 around it) covers the bright
    // one, and stays 255 elsewhere.  The window reads a frame that leaves
    // out the four outermost rows and columns of the image.
    struct case_ {
        int bright_row, bright_column, row, column, value;
    };
    // In a 24 x 24 image the frame covers rows and columns 4 to 19. A bright pixel in row 12 is at
    // offset 4 from row 8, which becomes 255 - 200 = 55, but at offset 3 from row 9, which stays
    // 255. Pixels outside the frame still get a value, as row 0 does from a bright pixel in row 4.
    const case_ cases[] = {
        {12, 12, 8, 12, 55},   // the window's last row
        {12, 12, 16, 12, 55},  // its first row
        {12, 12, 12, 8, 55},   // its last column
        {12, 12, 12, 16, 55},  // its first column
        {12, 12, 8, 8, 55},    {12, 12, 16, 16, 55}, {12, 12, 8, 16, 55},
        {12, 12, 10, 14, 55},
        {12, 12, 6, 12, 255},  // one step beyond
        {12, 12, 18, 12, 255}, {12, 12, 12, 6, 255}, {12, 12, 12, 18, 255},
        {12, 12, 9, 12, 255},  // odd offsets are not looked at
        {12, 12, 12, 11, 255},
        {12, 12, 12, 12, 255},  // the bright pixel itself
        {4, 12, 8, 12, 55},     // first row of the frame
        {4, 12, 0, 12, 55},
        {3, 12, 7, 12, 255},    // outside the frame
        {19, 12, 15, 12, 55},   // last row of the frame
        {20, 12, 16, 12, 255},
        {12, 4, 12, 8, 55},     {12, 3, 12, 7, 255}, {12, 19, 12, 15, 55}, {12, 20, 12, 16, 255},
    };
    for (const case_& k : cases) {
        gray_image g = qv_test::uniform_image(24, 24, 0);
        g.pixels[static_cast<std::size_t>(k.bright_row) * 24 + static_cast<std::size_t>(k.bright_column)] = 200;
        ASSERT_EQ(texture_map(g.pixels.data(), 24, 24), QV_OK);
        EXPECT_EQ(g.pixels[static_cast<std::size_t>(k.row) * 24 + static_cast<std::size_t>(k.column)], k.value)
            << "bright (" << k.bright_row << ", " << k.bright_column << "), pixel (" << k.row << ", "
            << k.column << ")";
    }
}

// --- feature context -------------------------------------------------------

TEST(FeatureContext, NullPixelsGiveWhiteAndZeroAreaGivesNoImage) {
    // Without pixels the context still gets a full image of its own, filled with 255.
    feature_context* c = create_context(CONTEXT_CANVAS, nullptr, 256, 360, 500, 500);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->context_kind, CONTEXT_CANVAS);
    EXPECT_EQ(c->gray_width, 256u);
    EXPECT_EQ(c->gray_height, 360u);
    for (std::uint32_t i = 0; i < 256u * 360u; ++i) ASSERT_EQ(c->gray[i], 255);
    // A new context carries no results yet: no ridge map, and a placement code of 0.
    EXPECT_EQ(c->ridge_map, nullptr);
    EXPECT_EQ(c->placement_code, 0);
    EXPECT_EQ(destroy_context(&c), QV_OK);
    EXPECT_EQ(c, nullptr);

    const std::uint8_t px = 3;
    // The width is 0 although the height, the resolution and the pixel pointer are given. The
    // height and resolution are dropped too, so the fields agree that there is no image.
    c = create_context(CONTEXT_FROM_IMAGE, &px, 0, 10, 500, 500);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->gray, nullptr);
    EXPECT_EQ(c->gray_width, 0u);
    EXPECT_EQ(c->gray_height, 0u);
    EXPECT_EQ(c->gray_x_dpi, 0);
    EXPECT_EQ(destroy_context(&c), QV_OK);
}

TEST(FeatureContext, DestroyHandlesNullAndWipesEveryFeatureBuffer) {
    // A pointer that is already null is fine, so destroying twice does no harm, since the first
    // call sets it to null. A missing address of the pointer is an argument error.
    feature_context* none = nullptr;
    EXPECT_EQ(destroy_context(&none), QV_OK);
    EXPECT_EQ(destroy_context(nullptr), QV_ERR_BAD_ARGUMENT);

    const gray_image g = qv_test::ring_image(40, 30, 20, 15);
    feature_context* c = create_context(CONTEXT_FROM_IMAGE, g.pixels.data(), 40, 30, 500, 500);
    ASSERT_NE(c, nullptr);
    // The buffers come from the library's own allocator because the context releases them itself.
    // Each is filled with nonzero bytes, so that one released without being wiped counts as dirty.
    c->ridge_map = static_cast<std::uint8_t*>(qv_allocate(40 * 30));
    std::memset(c->ridge_map, 1, 40 * 30);
    // The dimensions belong to the buffer: at one bit a pixel, 24 x 15 take 360 / 8 = 45 bytes,
    // all of which the wipe must cover.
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
    // The five are the gray image, the ridge map, the ridge bits, the minutiae and the record. A
    // context that gains another buffer needs it filled above and counted here.
    EXPECT_EQ(tracker.releases(), 5u);
    // Only the record itself (sizes, pointers, cached figures) is released
    // as it stands.
    EXPECT_EQ(tracker.dirty_releases(), 1u);
}

// --- floating-point guard --------------------------------------------------

TEST(FloatingPointGuard, MasksTrapsInsideAndRestoresMasksAndFlagsAfter) {
    // Start from a known state with only the inexact flag raised, which the guard has to hand back
    // at the end.
    std::feclearexcept(FE_ALL_EXCEPT);
    std::feraiseexcept(FE_INEXACT);
#if defined(__GLIBC__)
    // Trapping is optional on some processors (most 64-bit ARM ones and
    // their emulators): there feenableexcept fails and only the flags can
    // be checked.
    const int before_traps = feenableexcept(FE_DIVBYZERO | FE_INVALID);
    // feenableexcept returns the previous mask, or -1 on failure. Reading the mask back also
    // catches a processor that accepts the call without keeping the traps.
    const bool traps_held = before_traps != -1 && fegetexcept() == (FE_DIVBYZERO | FE_INVALID);
#endif
    {
        floating_point_guard guard;
        // Volatile keeps the compiler from working out the division itself, in which case no flag
        // would be raised at run time.
        volatile double zero = 0.0;
        volatile double r = 1.0 / zero;  // would trap without the guard
        (void)r;
        EXPECT_TRUE(std::fetestexcept(FE_DIVBYZERO));
    }
    // The end of the scope drops the flag raised inside and brings back the inexact flag from
    // before, so the caller sees no trace of the guarded work.
    EXPECT_FALSE(std::fetestexcept(FE_DIVBYZERO));
    EXPECT_TRUE(std::fetestexcept(FE_INEXACT));
#if defined(__GLIBC__)
    if (traps_held) {
        EXPECT_EQ(fegetexcept(), FE_DIVBYZERO | FE_INVALID);
    }
    // The traps belong to the thread and would outlast this test, so all are disabled and then
    // only those that were on before are enabled again.
    fedisableexcept(FE_ALL_EXCEPT);
    if (before_traps != -1) feenableexcept(before_traps);
#endif
    std::feclearexcept(FE_ALL_EXCEPT);
}
