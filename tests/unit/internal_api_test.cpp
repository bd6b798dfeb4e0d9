// The internal interface that the tool, the card and the Python module use:
// the names it gives and the image analysis, which must see an image
// exactly as the exports do.
#include <gtest/gtest.h>

#include <string>

#include "internal_api/internal_api.h"
#include "support/export_calls.h"
#include "support/test_support.h"

namespace {

// Checks the names given to result and placement codes, and the image analysis on a large, a small
// and a missing image and with each allocation refused in turn. A successful analysis hands its
// context to the caller, so the tests destroy it, while a failed allocation must leave the context
// null and nothing allocated. The helper turns a null name into text, so that codes without a name
// can stand in the same tables as named ones.
std::string text(const char* s) { return s != nullptr ? s : "(null)"; }

}  // namespace

TEST(InspectNames, EveryResultCodeAndPlacementCodeHasItsName) {
    const std::pair<qv::result, const char*> results[] = {
        {QV_OK, "QV_OK"}, {QV_ERR_WRONG_SIZE, "QV_ERR_WRONG_SIZE"}, {QV_ERR_NO_DATA, "QV_ERR_NO_DATA"},
        {QV_ERR_MALFORMED, "QV_ERR_MALFORMED"}, {QV_ERR_NO_MEMORY, "QV_ERR_NO_MEMORY"},
        {QV_ERR_WRONG_PREFIX, "QV_ERR_WRONG_PREFIX"}, {QV_ERR_UNSUPPORTED, "QV_ERR_UNSUPPORTED"},
        {QV_ERR_BAD_ARGUMENT, "QV_ERR_BAD_ARGUMENT"}, {2, "(null)"}, {-1, "(null)"}, {15, "(null)"}};
    for (const auto& r : results) EXPECT_EQ(text(qv::result_name(r.first)), r.second) << r.first;

    const std::pair<std::int32_t, const char*> placements[] = {
        {qv::PLACEMENT_WELL_PLACED, "well placed"},
        {qv::PLACEMENT_TOP_WEAKEST, "top half weakest"},
        {qv::PLACEMENT_BOTTOM_WEAKEST, "bottom half weakest"},
        {qv::PLACEMENT_LEFT_WEAKEST, "left half weakest"},
        {qv::PLACEMENT_RIGHT_WEAKEST, "right half weakest"},
        {qv::PLACEMENT_NO_FINGER, "no finger"},
        {0, "not checked (image smaller than 180 x 180)"},
        {12, "(null)"}};
    for (const auto& p : placements) EXPECT_EQ(text(qv::placement_name(p.first)), p.second) << p.first;
}

TEST(InspectAnalysis, CropsAndScoresAsTheEnrolmentExportDoes) {
    // Larger than the crop, rings off centre: the window moves towards them.
    const qv_test::gray_image image = qv_test::ring_image(420, 480, 240, 260);
    qv::image_analysis a{};
    // Starts at a real step, so that the success below has to reset it to none.
    qv::analysis_step failed = qv::analysis_step::crop;
    ASSERT_EQ(qv::analyse_image(image.pixels.data(), 420, 480, &a, &failed), QV_OK);
    EXPECT_EQ(failed, qv::analysis_step::none);
    ASSERT_NE(a.context, nullptr);
    EXPECT_EQ(a.crop_width, 300u);
    EXPECT_EQ(a.crop_height, 360u);
    // The window may move towards the rings but must stay inside the image: at 300 of 420 columns,
    // crop_x can be at most 120.
    EXPECT_LE(a.crop_x + a.crop_width, 420u);
    EXPECT_LE(a.crop_y + a.crop_height, 480u);
    EXPECT_EQ(a.context->gray_width, 300u);
    EXPECT_EQ(a.context->gray_height, 360u);
    // The context holds the caller's pixels of the window.
    EXPECT_EQ(a.context->gray[0], image.pixels[a.crop_y * 420u + a.crop_x]);
    // Scoring has a result of its own besides the one returned, and the quality compared below
    // means something only when it is QV_OK.
    ASSERT_EQ(a.quality_result, QV_OK);

    // The export crops and scores the same pixels by itself, so equal qualities show that both
    // paths saw the same image.
    const qv_test::enrolment e = qv_test::enrol(image.record(), qv_test::FAR_ONE_IN_10000, true);
    ASSERT_EQ(e.result, QV_OK);
    EXPECT_EQ(a.quality, e.quality);
    EXPECT_EQ(a.placement, qv::PLACEMENT_WELL_PLACED);
    qv::destroy_context(&a.context);
}

TEST(InspectAnalysis, SmallImagesAreAnalysedButNotCheckedOrScored) {
    const qv_test::gray_image image = qv_test::ring_image(150, 150, 75, 75);
    qv::image_analysis a{};
    ASSERT_EQ(qv::analyse_image(image.pixels.data(), 150, 150, &a, nullptr), QV_OK);
    // 150 is below the 180 that the placement check needs, so the code stays 0. Scoring is refused
    // as well, yet the analysis as a whole succeeds and the context still has to be destroyed.
    EXPECT_EQ(a.placement, 0);
    EXPECT_EQ(a.quality_result, QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(a.crop_width, 150u);
    qv::destroy_context(&a.context);

    EXPECT_EQ(qv::analyse_image(nullptr, 10, 10, &a, nullptr), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(qv::analyse_image(image.pixels.data(), 150, 150, nullptr, nullptr), QV_ERR_BAD_ARGUMENT);
}

TEST(InspectAnalysis, EveryFailedAllocationLeavesNothingAndNamesTheStep) {
    const qv_test::gray_image image = qv_test::ring_image(320, 380, 160, 190);
    std::size_t total = 0;
    {
        qv_test::allocation_tracker tracker;
        qv::image_analysis a{};
        ASSERT_EQ(qv::analyse_image(image.pixels.data(), 320, 380, &a, nullptr), QV_OK);
        qv::destroy_context(&a.context);
        EXPECT_EQ(tracker.live(), 0u);
        total = tracker.allocations();
    }
    // With a count of 0 the loop below would pass without testing anything.
    ASSERT_GT(total, 0u);
    for (std::size_t n = 1; n <= total; ++n) {
        qv_test::allocation_tracker tracker;
        tracker.fail_at(n);
        qv::image_analysis a{};
        // Starts at none, the reverse of the success test, so a failure has to write the step.
        qv::analysis_step failed = qv::analysis_step::none;
        const qv::result r = qv::analyse_image(image.pixels.data(), 320, 380, &a, &failed);
        if (r == QV_OK) {
            // The allocation belonged to the context's own buffers: only
            // then may the analysis succeed, and then it owns the context.
            ADD_FAILURE() << "allocation " << n << " refused, yet the analysis succeeded";
            // The unexpected success owns a context, which is released here so that the round does
            // not leak it.
            qv::destroy_context(&a.context);
            continue;
        }
        EXPECT_EQ(r, QV_ERR_NO_MEMORY) << n;
        EXPECT_EQ(a.context, nullptr) << n;
        EXPECT_NE(failed, qv::analysis_step::none) << n;
        EXPECT_EQ(tracker.live(), 0u) << n;
    }
}
