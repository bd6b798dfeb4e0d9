// Captures made ready for the library: the resampling to 500 dpi, the
// refusal of captures too small for a command, and the ranking of several
// captures of one try.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "analysis.h"
#include "capture/capture_ranking.h"
#include "capture/captured_image.h"
#include "byte_files.h"
#include "evaluation/evaluation.h"
#include "qvmoc.h"
#include "synthetic_finger.h"
#include "tool_test_support.h"

namespace qvtool {
namespace {

constexpr double PPMM_400_DPI = 400.0 / 25.4;

// An FVC impression when the sample sets are present, a generated finger
// otherwise.
gray_image sample_finger(const std::string& name, std::uint32_t seed) {
    const std::string dir = tool_test::sample_dir();
    if (!dir.empty()) {
        const std::vector<std::uint8_t> file = read_file(dir + "/fvc2002-db1b/" + name, 1u << 24);
        return read_image(file.data(), file.size());
    }
    synthetic_finger p;
    p.width = 388;
    p.height = 374;
    p.seed = seed;
    return make_synthetic_finger(p);
}

captured_image capture_of(const gray_image& image, double ppmm) {
    captured_image c;
    c.image = image;
    c.ppmm = ppmm;
    c.device = "Reader";
    return c;
}

TEST(CaptureResolution, SizesAt500DpiAndTheWarningForAnUnknownResolution) {
    const struct {
        double ppmm;
        std::uint32_t width, height;
        bool warned;
    } cases[] = {
        {0.0, 388, 374, true},            // unknown: taken as 500 dpi
        {LIBRARY_PPMM, 388, 374, false},  // 500 dpi
        {19.7, 388, 374, false},          // within 1 %: as it is
        {PPMM_400_DPI, 485, 468, false},  // 388 x 1.25, 374 x 1.25 = 467.5 rounded up
        {1000 / 25.4, 194, 187, false},
        {20.0, 382, 368, false},          // 388 x 0.98425 = 381.9, 374 x 0.98425 = 368.1
    };
    gray_image image;
    image.width = 388;
    image.height = 374;
    image.pixels.assign(388 * 374, 128);
    for (const auto& c : cases) {
        std::string warning;
        const gray_image out = capture_at_500_dpi(capture_of(image, c.ppmm), &warning);
        EXPECT_EQ(out.width, c.width) << c.ppmm;
        EXPECT_EQ(out.height, c.height) << c.ppmm;
        EXPECT_EQ(!warning.empty(), c.warned) << c.ppmm;
    }
    std::string warning;
    capture_at_500_dpi(capture_of(image, 0), &warning);
    EXPECT_EQ(warning, "Reader states no resolution; the image is taken as 500 dpi");
}

// A finger seen by a 400-dpi reader: the image scaled down to 400 dpi,
// brought back to 500 dpi by the capture path, matches the enrolment of the
// original and differs from it only by the interpolation.
TEST(CaptureResolution, AFingerScaledDownToFourHundredDpiAndBackStillMatches) {
    const gray_image original = sample_finger("101_1.tif", 1);
    const gray_image at_400 = resample(original, static_cast<std::uint32_t>(std::lround(original.width * 0.8)),
                                       static_cast<std::uint32_t>(std::lround(original.height * 0.8)));
    std::string warning;
    const gray_image back = capture_at_500_dpi(capture_of(at_400, PPMM_400_DPI), &warning);
    ASSERT_EQ(back.width, original.width);
    ASSERT_EQ(back.height, original.height);
    EXPECT_TRUE(warning.empty());
    double difference = 0;
    for (std::size_t i = 0; i < original.pixels.size(); ++i) difference += std::abs(original.pixels[i] - back.pixels[i]);
    EXPECT_LT(difference / static_cast<double>(original.pixels.size()), 6.0);  // 3.6 on FVC2002 DB1 B 101_1

    const enrolled_capture enrolment = enrol_capture(original, 214748, nullptr);
    ASSERT_EQ(enrolment.code, QV_OK);
    const fingerprint_image record{static_cast<std::int32_t>(back.width), static_cast<std::int32_t>(back.height), 500, 500, 0,
                                   0, 0, back.pixels.data()};
    std::int32_t score = -1;
    ASSERT_EQ(qv_image_validate_moc_template(&record, enrolment.header.data(), static_cast<std::int32_t>(enrolment.header.size()),
                                             enrolment.moc_template.data(),
                                             static_cast<std::int32_t>(enrolment.moc_template.size()), &score),
              QV_OK);
    EXPECT_GE(score, 51);
}

TEST(CaptureResolution, TooSmallNamesTheSizeNeededAlsoInTheReadersPixels) {
    gray_image small;
    small.width = 100;
    small.height = 100;
    small.pixels.assign(100 * 100, 128);
    const captured_image at_400 = capture_of(small, PPMM_400_DPI);
    std::string warning;
    EXPECT_EQ(capture_too_small(at_400, capture_at_500_dpi(at_400, &warning), "enrol", 129, 144),
              "Reader gave 100 x 100 pixels at 15.75 pixels/mm (400 dpi), 125 x 125 at 500 dpi; enrol needs at least "
              "129 x 144 pixels at 500 dpi (104 x 116 of this reader's pixels)");
    const captured_image unknown = capture_of(small, 0);
    EXPECT_EQ(capture_too_small(unknown, small, "verify", 180, 180),
              "Reader gave 100 x 100 pixels; verify needs at least 180 x 180 pixels at 500 dpi");
    // Only the crop (at most 300 x 360) counts, and a large enough image passes.
    gray_image wide;
    wide.width = 2000;
    wide.height = 143;
    wide.pixels.assign(2000 * 143, 128);
    EXPECT_NE(capture_too_small(capture_of(wide, 0), wide, "enrol", 129, 144), "");
    wide.height = 144;
    EXPECT_EQ(capture_too_small(capture_of(wide, 0), wide, "enrol", 129, 144), "");
}

TEST(CaptureRanking, ReferenceTileScoreOfTheEnrolledImageAndOfAnotherFinger) {
    const gray_image genuine = sample_finger("101_1.tif", 1), other = sample_finger("102_1.tif", 2);
    const enrolled_capture enrolment = enrol_capture(genuine, 214748, nullptr);
    ASSERT_EQ(enrolment.code, QV_OK);
    const int own = capture_figure_of(genuine, enrolment.header).reference_score;
    EXPECT_GE(own, 750);
    EXPECT_LE(own, 1000);
    EXPECT_LT(capture_figure_of(other, enrolment.header).reference_score, own);
    EXPECT_THROW(capture_figure_of(genuine, {0x01, 0x02, 0x03}), library_error);  // no header
}

}  // namespace
}  // namespace qvtool
