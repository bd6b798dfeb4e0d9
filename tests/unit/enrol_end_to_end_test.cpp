// Whole enrolments: through the export and the driver, on generated and
// real fingerprint images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "enrol/enrol_image.h"
#include "enrol/ridge_tiles.h"
#include "extract/extract_minutiae.h"
#include "format/tile_scramble.h"
#include "interface/image_intake.h"
#include "support/export_calls.h"
#include "support/test_support.h"

using namespace qv;
using qv_test::gray_image;

namespace {

using qv_test::bytes;
using qv_test::enrol;
using qv_test::enrolment;

// The nine tiles of an image, computed stage by stage beside the driver.
tile_set tiles_of(const fingerprint_image& image) {
    // Cleared as a whole before tile_count is set, since build_ridge_tiles reads the count from
    // the same struct that it fills.
    tile_set tiles;
    std::memset(&tiles, 0, sizeof tiles);
    tiles.tile_count = 9;
    feature_context* context = nullptr;
    // The order matters: the extraction works on the context from the intake, and the tiles are
    // cut from what the extraction leaves there. EXPECT is used because GoogleTest's ASSERT cannot
    // be used in a function that returns a value.
    EXPECT_EQ(intake_image(&image, &context), QV_OK);
    EXPECT_EQ(extract_minutiae(context), QV_OK);
    EXPECT_EQ(build_ridge_tiles(context, &tiles), QV_OK);
    destroy_context(&context);
    return tiles;
}

// The header's centre tile (bytes 37 to 108), unscrambled.
bytes centre_tile(const bytes& header) {
    // Needs a header of at least 109 bytes, so callers check its size first.
    bytes tile(header.begin() + 37, header.begin() + 109);
    scramble_tile(tile.data(), TILE_BYTES);
    return tile;
}

gray_image sample(const std::string& path) {
    gray_image g;
    EXPECT_TRUE(qv_test::read_gray_tiff(path, &g)) << path;
    return g;
}

}  // namespace

TEST(EnrolmentExport, TheTrailerFollowsTheFingerPosition) {
    const gray_image g = qv_test::ring_image(300, 360, 150, 180);
    struct position_case { std::int32_t position; bytes trailer; };
    const enrolment unknown = enrol(g.record(0));
    ASSERT_EQ(unknown.result, QV_OK);
    ASSERT_EQ(unknown.header.size(), 111u);
    // Positions 1 to 10 add three bytes; 11, -1 and 0 add none and give the same 111 bytes as an
    // unknown finger.
    for (const position_case& c : {position_case{1, {0xC2, 0x01, 0x25}}, position_case{10, {0xC2, 0x01, 0x36}},
                                   position_case{11, {}}, position_case{-1, {}}, position_case{0, {}}}) {
        const enrolment e = enrol(g.record(c.position));
        ASSERT_EQ(e.result, QV_OK) << c.position;
        ASSERT_EQ(e.header.size(), 111u + c.trailer.size()) << c.position;
        // The trailer stands outside the header's own length: the length byte near the start stays
        // the same with and without it.
        EXPECT_EQ(bytes(e.header.begin(), e.header.begin() + 111), unknown.header) << c.position;
        EXPECT_EQ(bytes(e.header.begin() + 111, e.header.end()), c.trailer) << c.position;
        EXPECT_EQ(e.moc_template, unknown.moc_template) << c.position;
    }
}

TEST(EnrolmentExport, TheQualityIsAskedForOnlyWhenWanted) {
    const gray_image narrow = qv_test::ring_image(170, 300, 85, 150);
    // The third argument asks for the quality. That step cannot handle an image 170 pixels wide,
    // and its refusal fails the whole enrolment, although the same image enrols when no quality is
    // wanted.
    const enrolment with_quality = enrol(narrow.record(), 214748, true);
    EXPECT_EQ(with_quality.result, QV_ERR_BAD_ARGUMENT);
    EXPECT_TRUE(with_quality.header.empty());
    EXPECT_TRUE(with_quality.moc_template.empty());
    EXPECT_EQ(with_quality.quality, 0);
    const enrolment without = enrol(narrow.record());
    EXPECT_EQ(without.result, QV_OK);
    EXPECT_EQ(without.header.size(), 111u);

    const gray_image full = qv_test::ring_image(300, 360, 150, 180);
    const enrolment e = enrol(full.record(), 214748, true);
    ASSERT_EQ(e.result, QV_OK);
    EXPECT_GE(e.quality, 0);
    EXPECT_LE(e.quality, 100);
}

TEST(EnrolmentExport, TooStrictARateIsUnsupportedAndTooSmallAnImageRefused) {
    const gray_image g = qv_test::ring_image(300, 360, 150, 180);
    // One less than 2147, the lowest rate that has a security level.
    EXPECT_EQ(enrol(g.record(), 2146).result, QV_ERR_UNSUPPORTED);
    // 128 pixels give a ridge image of 64 samples: too narrow for the tiles.
    const gray_image narrow = qv_test::ring_image(128, 360, 64, 180);
    const enrolment e = enrol(narrow.record());
    EXPECT_EQ(e.result, QV_ERR_BAD_ARGUMENT);
    EXPECT_TRUE(e.header.empty());
    // One pixel wider than the refused 128 is enough, and so is a height of 144.
    EXPECT_EQ(enrol(qv_test::ring_image(129, 144, 64, 72).record()).result, QV_OK);
}

TEST(EnrolmentExport, AnImageWithoutRidgesEnrolsWithNoiseTilesAndNoPairElement) {
    const enrolment e = enrol(qv_test::uniform_image(300, 360, 255).record());
    ASSERT_EQ(e.result, QV_OK);
    EXPECT_EQ(e.header.size(), 111u);
    ASSERT_EQ(e.moc_template.size(), 594u);
    // Parameters directly after the tiles, at 13 + 576 = 589, show that no pair element was
    // written.
    EXPECT_EQ(bytes(e.moc_template.begin() + 589, e.moc_template.begin() + 591), (bytes{0x02, 0x03}));
    EXPECT_NE(bytes(e.moc_template.begin() + 13, e.moc_template.begin() + 13 + 72), bytes(72, 0xFF));
}

TEST(EnrolImage, EveryAllocationFailureGivesNineWithNothingLeaked) {
    const gray_image g = qv_test::ring_image(300, 360, 150, 180);
    const fingerprint_image image = g.record();
    std::size_t allocations = 0;
    {
        feature_context* context = nullptr;
        ASSERT_EQ(intake_image(&image, &context), QV_OK);
        // The intake runs before the tracker starts, here and in the loop, so allocation n means
        // the same allocation of enrol_image in both.
        qv_test::allocation_tracker tracker;
        std::uint8_t *header = nullptr, *moc = nullptr;
        std::int32_t header_length = 0, template_length = 0, quality = 0;
        ASSERT_EQ(enrol_image(context, FORMAT_MOC_TILES, 214748, &quality, &header, &header_length, &moc,
                              &template_length),
                  QV_OK);
        allocations = tracker.allocations();
        qv_release(header);
        qv_free_template(moc);
        destroy_context(&context);
    }
    for (std::size_t n = 1; n <= allocations; ++n) {
        feature_context* context = nullptr;
        ASSERT_EQ(intake_image(&image, &context), QV_OK);
        qv_test::allocation_tracker tracker;
        tracker.fail_at(n);
        // Non-null pointers and lengths of 7 going in show that a failed enrolment clears its
        // outputs and does not merely leave them alone.
        std::uint8_t *header = reinterpret_cast<std::uint8_t*>(1), *moc = reinterpret_cast<std::uint8_t*>(1);
        std::int32_t header_length = 7, template_length = 7, quality = 0;
        EXPECT_EQ(enrol_image(context, FORMAT_MOC_TILES, 214748, &quality, &header, &header_length, &moc,
                              &template_length),
                  QV_ERR_NO_MEMORY)
            << "allocation " << n;
        EXPECT_EQ(header, nullptr) << n;
        EXPECT_EQ(moc, nullptr) << n;
        EXPECT_EQ(header_length, 0) << n;
        EXPECT_EQ(template_length, 0) << n;
        // Destroyed before the count is read, because results of the extraction that already hang
        // on the context are released with it.
        destroy_context(&context);
        EXPECT_EQ(tracker.live(), 0u) << "allocation " << n;
    }
}

TEST(EnrolImage, RestoresTheCallersFloatingPointEnvironment) {
    const gray_image g = qv_test::ring_image(300, 360, 150, 180);
    std::feclearexcept(FE_ALL_EXCEPT);
    std::feraiseexcept(FE_INEXACT);
#if defined(__GLIBC__)
    // Where the processor has no trapping exceptions, only the flags are checked.
    const int before_traps = feenableexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW);
    const bool traps_held = before_traps != -1 && fegetexcept() == (FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW);
#endif
    const enrolment e = enrol(g.record(), 214748, true);
    const int flags = std::fetestexcept(FE_ALL_EXCEPT);
#if defined(__GLIBC__)
    const int traps = fegetexcept();
    fedisableexcept(FE_ALL_EXCEPT);
    if (before_traps != -1) feenableexcept(before_traps);
    if (traps_held) {
        EXPECT_EQ(traps, FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW);
    }
#endif
    std::feclearexcept(FE_ALL_EXCEPT);
    EXPECT_EQ(e.result, QV_OK);
    EXPECT_EQ(flags, FE_INEXACT);
}

TEST(EnrolmentOnSamples, EveryImageEnrolsWithTheDocumentedSizesAndItsOwnTiles) {
    QV_REQUIRE_SAMPLE_DATA();
    for (const char* set : {"fvc2002-db1b", "fvc2000-db4b"}) {
        const std::vector<std::string> files = qv_test::sample_images(set);
        ASSERT_FALSE(files.empty()) << set;
        // SIZE_MAX makes the first template size replace the starting minimum.
        std::size_t smallest = SIZE_MAX, largest = 0;
        int position = 0;
        for (const std::string& path : files) {
            const gray_image g = sample(path);
            // Runs through 1 to 10 and starts again: 0 becomes 1, 9 becomes 10, and 10 becomes 1.
            // Each image therefore has a known finger, and its header has 111 + 3 = 114 bytes.
            position = position % 10 + 1;
            const fingerprint_image image = g.record(position);
            const enrolment e = enrol(image);
            ASSERT_EQ(e.result, QV_OK) << path;
            ASSERT_EQ(e.header.size(), 114u) << path;
            EXPECT_EQ(e.header[113], biometric_subtype(position)) << path;
            EXPECT_GE(e.moc_template.size(), 594u) << path;
            // 854 = 594 + 260, which is room for a pair table of 256 bytes with its tag and three
            // length bytes.
            EXPECT_LE(e.moc_template.size(), 854u) << path;
            smallest = std::min(smallest, e.moc_template.size());
            largest = std::max(largest, e.moc_template.size());

            const tile_set tiles = tiles_of(image);
            EXPECT_EQ(centre_tile(e.header), bytes(tiles.tiles[0], tiles.tiles[0] + TILE_BYTES)) << path;
            // Tiles 1 to 8 lie one after another in the set as they do in the template, so a
            // single comparison of 576 bytes covers them.
            EXPECT_EQ(0, std::memcmp(e.moc_template.data() + 13, tiles.tiles[1], 8 * TILE_BYTES)) << path;
        }
        std::cout << set << ": " << files.size() << " templates of " << smallest << " to " << largest
                  << " bytes\n";
    }
}

TEST(EnrolmentOnSamples, RepeatedAndConcurrentEnrolmentsGiveTheSameBytes) {
    QV_REQUIRE_SAMPLE_DATA();
    std::vector<std::string> files = qv_test::sample_images("fvc2002-db1b");
    // Checked before the resize, which would otherwise fill a shorter list with empty paths.
    ASSERT_GE(files.size(), 8u);
    files.resize(8);
    std::vector<gray_image> images;
    for (const std::string& path : files) images.push_back(sample(path));
    std::vector<enrolment> one_at_a_time;
    for (const gray_image& g : images) one_at_a_time.push_back(enrol(g.record(3)));
    const enrolment again = enrol(images[0].record(3));
    EXPECT_EQ(again.header, one_at_a_time[0].header);
    EXPECT_EQ(again.moc_template, one_at_a_time[0].moc_template);

    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates under them.
    std::vector<enrolment> concurrent(images.size());
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while the threads run; the
    // vectors are shared by reference.
    for (std::size_t i = 0; i < images.size(); ++i)
        threads.emplace_back([&, i] { concurrent[i] = enrol(images[i].record(3)); });
    // All threads are joined before any result is read.
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(concurrent[i].result, QV_OK) << files[i];
        EXPECT_EQ(concurrent[i].header, one_at_a_time[i].header) << files[i];
        EXPECT_EQ(concurrent[i].moc_template, one_at_a_time[i].moc_template) << files[i];
    }
}
