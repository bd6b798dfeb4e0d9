// The exchange formats on hand-made minutiae of known position and direction.
#include <gtest/gtest.h>

#include <sstream>

#include "internal_api/internal_api.h"
#include "feature_export.h"

using namespace qvtool;

namespace {

// An analysis of a blank 300 x 360 image holding the given minutiae, as if
// the crop had taken its window at (crop_x, crop_y) of a larger image.
analysis with_minutiae(const std::vector<qv::minutia>& minutiae, std::uint32_t crop_x, std::uint32_t crop_y) {
    const std::vector<std::uint8_t> blank(300 * 360, 255);
    analysis a;
    a.context.reset(qv::create_context(qv::CONTEXT_FROM_IMAGE, blank.data(), 300, 360, 500, 500));
    a.context->minutiae = qv::qv_allocate_array<qv::minutia>(minutiae.size());
    for (std::size_t i = 0; i < minutiae.size(); ++i) a.context->minutiae[i] = minutiae[i];
    a.context->minutia_count = static_cast<std::int32_t>(minutiae.size());
    a.crop = {crop_x, crop_y, 300, 360};
    a.quality_result = QV_OK;
    a.quality = 61;
    return a;
}

qv::minutia ending(std::int16_t x, std::int16_t y, std::uint8_t angle) { return qv::minutia{x, y, angle, 1, {0, 0}}; }

}  // namespace

// The library's angle counts 1/256 turn from +x towards +y (down on the
// screen).  The ISO record turns it counter-clockwise with y up; the xyt
// line points the other way (out and away from the ending) and counts y
// from below the image: height - row.
TEST(FeatureFormats, XytAndIsoDirectionsOfKnownMinutiae) {
    const struct {
        std::uint8_t library_angle;
        int iso_angle;  // 1/256 turn counter-clockwise
        int xyt_theta;  // degrees counter-clockwise, half a turn from ISO
    } cases[] = {
        {0, 0, 180},      // ISO east, xyt west
        {64, 192, 90},    // pointing down on the screen: ISO south, xyt north
        {128, 128, 0},    // pointing left: ISO west, xyt east
        {192, 64, 270},   // pointing up: ISO north, xyt south
        {32, 224, 135},   // down and right: ISO 315 degrees, xyt 135
        {1, 255, 179},    // 1.4 degrees below east: ISO 358.6, xyt 178.6 rounds to 179
    };
    std::vector<qv::minutia> minutiae;
    for (const auto& c : cases) minutiae.push_back(ending(10, 20, c.library_angle));
    const analysis a = with_minutiae(minutiae, 40, 7);
    gray_image image;
    image.width = 388;
    image.height = 374;

    std::istringstream lines(features_xyt(a, image));
    const std::vector<std::uint8_t> iso = features_iso19794_2(a, image, 0);
    ASSERT_EQ(iso.size(), 28 + 6 * std::size(cases) + 2);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        int x = 0, y = 0, theta = 0, quality = 0;
        ASSERT_TRUE(lines >> x >> y >> theta >> quality);
        EXPECT_EQ(x, 50);             // column 10 of the window at x 40
        EXPECT_EQ(y, 374 - 27);       // row 20 of the window at y 7, counted up from below
        EXPECT_EQ(theta, cases[i].xyt_theta);
        EXPECT_EQ(quality, 61);
        const std::uint8_t* m = iso.data() + 28 + 6 * i;
        EXPECT_EQ(m[0] >> 6, 1);                    // ridge ending
        EXPECT_EQ((m[0] & 0x3F) << 8 | m[1], 50);   // x
        EXPECT_EQ((m[2] & 0x3F) << 8 | m[3], 27);   // y from the top
        EXPECT_EQ(m[4], cases[i].iso_angle);
    }
}
