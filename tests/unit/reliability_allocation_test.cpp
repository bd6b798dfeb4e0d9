// Every allocation of every export refused in turn: the call must report
// out-of-memory (9), hand back nothing, leak nothing and leave the caller's
// floating-point environment as it was.  Each export path is swept over
// every allocation it makes on a real finger (or a generated one when the
// sample images are absent).
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdio>
#include <functional>
#include <string>

#include "reliability_calls.h"

namespace {

using namespace qv_reliability;

// What one export call left for the caller: its result and whether every
// output is empty.  The outputs are released by the call wrapper.
struct outcome {
    std::int32_t result = -1;
    bool outputs_empty = false;
    std::int32_t quality = -1;
    std::int32_t score = -1;
};

using export_call = std::function<outcome()>;

outcome call_enrolment(const qv_test::gray_image& image, bool with_quality) {
    const fingerprint_image record = image.record(2);
    std::uint8_t *header = nullptr, *moc_template = nullptr;
    std::int32_t header_length = -1, template_length = -1;
    outcome o;
    o.result = qv_image_to_moc_template(&record, FAR_ONE_IN_10000, FORMAT_MOC_TILES, &header, &header_length,
                                        &moc_template, &template_length, with_quality ? &o.quality : nullptr);
    o.outputs_empty = header == nullptr && moc_template == nullptr && header_length == 0 && template_length == 0;
    qv_free_template(header);
    qv_free_template(moc_template);
    return o;
}

outcome call_verification(const qv_test::gray_image& image, const bytes& header) {
    const fingerprint_image record = image.record();
    std::uint8_t* data = nullptr;
    std::int32_t length = -1;
    outcome o;
    o.result = qv_image_to_verification_data(&record, header.data(), static_cast<std::int32_t>(header.size()),
                                             &data, &length);
    o.outputs_empty = data == nullptr && length == 0;
    qv_free_template(data);
    return o;
}

outcome call_validation(const qv_test::gray_image& image, const bytes& header, const bytes& moc_template) {
    const validation v = validate(image, header, moc_template);
    outcome o;
    o.result = v.result;
    o.score = v.score;
    o.outputs_empty = v.score == 0;
    return o;
}

// Runs the call once unhindered (it must succeed), then once for every
// allocation n = 1 .. total with the n-th refused.  Returns the total.
std::size_t sweep(const char* name, const export_call& call) {
    std::size_t total = 0;
    {
        qv_test::allocation_tracker tracker;
        const outcome o = call();
        EXPECT_EQ(o.result, QV_OK) << name << " must succeed when memory does not run out";
        EXPECT_EQ(tracker.live(), 0u);
        total = tracker.allocations();
    }
    EXPECT_GT(total, 0u);
    std::string faults;
    for (std::size_t n = 1; n <= total; ++n) {
        // A raised flag and a non-default rounding mode that the call must
        // keep (traps are the floating-point test's business).
        std::feclearexcept(FE_ALL_EXCEPT);
        std::feraiseexcept(FE_INEXACT);
        std::fesetround(FE_UPWARD);
        const fp_state before = current_fp_state();
        outcome o;
        std::size_t live = 0;
        {
            qv_test::allocation_tracker tracker;
            tracker.fail_at(n);
            o = call();
            live = tracker.live();
        }
        const fp_state after = current_fp_state();
        std::fesetround(FE_TONEAREST);
        std::feclearexcept(FE_ALL_EXCEPT);
        std::string fault;
        if (o.result != QV_ERR_NO_MEMORY) fault += " result " + std::to_string(o.result);
        if (!o.outputs_empty) fault += " outputs not empty";
        if (live != 0) fault += " " + std::to_string(live) + " buffers leaked";
        if (!(before == after)) fault += " floating-point environment changed";
        if (o.quality != -1 && (o.quality < 0 || o.quality > 100)) fault += " quality " + std::to_string(o.quality);
        if (!fault.empty()) faults += "\n  allocation " + std::to_string(n) + ":" + fault;
    }
    EXPECT_TRUE(faults.empty()) << name << ", " << total << " allocations:" << faults;
    std::printf("[ allocations ] %s: %zu\n", name, total);
    return total;
}

class ReliabilityAllocation : public testing::Test {
protected:
    static void SetUpTestSuite() {
        tile = enrol(first_impression(), false);
        ASSERT_EQ(tile.result, QV_OK);
        const verification v = verify(first_impression(), orientation_header());
        ASSERT_EQ(v.result, QV_OK);
        ASSERT_FALSE(v.data.empty());
        orientation = orientation_template(v.data);
        ASSERT_FALSE(orientation.empty());
    }
    static enrolment tile;
    static bytes orientation;
};

enrolment ReliabilityAllocation::tile;
bytes ReliabilityAllocation::orientation;

TEST_F(ReliabilityAllocation, EnrolmentWithoutQuality) {
    sweep("enrolment", [] { return call_enrolment(first_impression(), false); });
}

TEST_F(ReliabilityAllocation, EnrolmentWithQuality) {
    sweep("enrolment with quality", [] { return call_enrolment(first_impression(), true); });
}

TEST_F(ReliabilityAllocation, VerificationTileHeader) {
    sweep("verification, tile header", [] { return call_verification(second_impression(), tile.header); });
}

TEST_F(ReliabilityAllocation, VerificationOrientationHeader) {
    sweep("verification, orientation header",
          [] { return call_verification(second_impression(), orientation_header()); });
}

TEST_F(ReliabilityAllocation, ValidationTileHeader) {
    sweep("validation, tile header",
          [] { return call_validation(second_impression(), tile.header, tile.moc_template); });
}

TEST_F(ReliabilityAllocation, ValidationOrientationHeader) {
    sweep("validation, orientation header",
          [] { return call_validation(second_impression(), orientation_header(), orientation); });
}

}  // namespace

namespace {

// The tile calls keep one image-sized buffer at their peak: the gray image
// becomes the extraction's work image and then the ridge map.  A second
// 300 x 360 buffer (105 KB) anywhere in the call would pass the bound.
TEST_F(ReliabilityAllocation, TileCallsPeakAtMost160KB) {
    const struct {
        const char* name;
        export_call call;
    } calls[] = {
        {"enrolment", [] { return call_enrolment(first_impression(), false); }},
        {"verification, tile header", [] { return call_verification(second_impression(), tile.header); }},
        {"validation, tile header",
         [] { return call_validation(second_impression(), tile.header, tile.moc_template); }},
    };
    for (const auto& c : calls) {
        qv_test::allocation_tracker tracker;
        ASSERT_EQ(c.call().result, QV_OK) << c.name;
        EXPECT_LE(tracker.peak_bytes(), 160u * 1024u) << c.name;
        std::printf("[ peak heap ] %s: %zu bytes\n", c.name, tracker.peak_bytes());
    }
}

}  // namespace
