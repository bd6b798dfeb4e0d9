// A caller that runs with floating-point traps enabled: no export may trap,
// and every export leaves the caller's trap mask, raised flags and rounding
// mode as they were.
#include <gtest/gtest.h>

#include <cfenv>
#include <functional>

#include "reliability_calls.h"

namespace {

using namespace qv_reliability;

// Enables the traps for its scope, with the inexact flag raised as a marker
// the calls must keep.
class trapping_caller {
public:
    trapping_caller() {
        std::feclearexcept(FE_ALL_EXCEPT);
        std::feraiseexcept(FE_INEXACT);
        feenableexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW);
    }
    ~trapping_caller() {
        fedisableexcept(FE_ALL_EXCEPT);
        std::feclearexcept(FE_ALL_EXCEPT);
    }
};

TEST(ReliabilityFloatingPoint, ExportsNeverTrapAndRestoreTheCallersEnvironment) {
    const enrolment tile = enrol(first_impression(), false);
    ASSERT_EQ(tile.result, QV_OK);
    const bytes orientation = orientation_header();
    const verification own = verify(first_impression(), orientation);
    ASSERT_EQ(own.result, QV_OK);
    const bytes orientation_moc = orientation_template(own.data);
    // Images that take the pipelines through their degenerate branches:
    // flat gray, black, a finger too small for the placement check.
    const qv_test::gray_image flat = qv_test::uniform_image(300, 360, 128);
    const qv_test::gray_image black = qv_test::uniform_image(256, 360, 0);
    const qv_test::gray_image small = qv_test::ring_image(120, 100, 60, 50);
    const qv_test::gray_image* images[] = {&first_impression(), &second_impression(), &flat, &black, &small};

    for (const qv_test::gray_image* image : images) {
        SCOPED_TRACE(testing::Message() << image->width << " x " << image->height);
        const std::function<void()> calls[] = {
            [&] { (void)enrol(*image, true); },
            [&] { (void)enrol(*image, false); },
            [&] { (void)verify(*image, tile.header); },
            [&] { (void)verify(*image, orientation); },
            [&] { (void)validate(*image, tile.header, tile.moc_template); },
            [&] { (void)validate(*image, orientation, orientation_moc); },
        };
        int index = 0;
        for (const auto& call : calls) {
            fp_state before{}, after{};
            {
                trapping_caller caller;
                before = current_fp_state();
                call();  // a trap ends the test process with SIGFPE
                after = current_fp_state();
            }
            EXPECT_TRUE(before == after) << "call " << index;
            ++index;
        }
    }
}

}  // namespace
