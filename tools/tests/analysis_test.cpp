// The crop window reported in the caller's image is the one the library
// cut, and the placement words tell "no finger" from "top half weakest".
#include <gtest/gtest.h>

#include <cstring>

#include "analysis.h"
#include "synthetic_finger.h"

using namespace qvtool;

namespace {

bool window_matches(const gray_image& image, const analysis& a) {
    const qv::feature_context* c = a.context.get();
    for (std::uint32_t r = 0; r < c->gray_height; ++r)
        if (std::memcmp(image.pixels.data() + static_cast<std::size_t>(a.crop.y + r) * image.width + a.crop.x,
                        c->gray + static_cast<std::size_t>(r) * c->gray_width, c->gray_width) != 0)
            return false;
    return true;
}

}  // namespace

TEST(CropWindow, IsWhereTheLibraryCutIt) {
    struct crop_case {
        synthetic_finger finger;
        bool moved;  // the finger lies off the image centre
    } cases[] = {
        {{300, 360, 1, 0, 0, 0, 9.0}, false},
        {{520, 470, 2, 90, 40, 0, 9.0}, true},
        {{420, 360, 3, -50, 0, 0, 9.0}, true},
        {{256, 700, 4, 0, 150, 0, 9.0}, true},
    };
    for (const crop_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.finger.width) + " x " + std::to_string(c.finger.height));
        const gray_image image = make_synthetic_finger(c.finger);
        const analysis a = analyse_image(image);
        EXPECT_EQ(a.crop.width, std::min(c.finger.width, 300u));
        EXPECT_EQ(a.crop.height, std::min(c.finger.height, 360u));
        EXPECT_TRUE(window_matches(image, a));
        if (c.moved) {
            // The window follows the finger's texture off the centre.
            const double centre_x = a.crop.x + a.crop.width / 2.0 - image.width / 2.0;
            const double centre_y = a.crop.y + a.crop.height / 2.0 - image.height / 2.0;
            EXPECT_GT(centre_x * c.finger.shift_x + centre_y * c.finger.shift_y, 0.0);
        }
    }
    // A uniform image: every window scores the same and the first is taken.
    gray_image flat;
    flat.width = 400;
    flat.height = 400;
    flat.pixels.assign(400 * 400, 200);
    const analysis a = analyse_image(flat);
    EXPECT_EQ(a.crop.x, 0u);
    EXPECT_EQ(a.crop.y, 0u);
}

TEST(Placement, WordsForEveryCode) {
    EXPECT_EQ(placement_words(15), "well placed");
    EXPECT_EQ(placement_words(14), "top half weakest");
    EXPECT_EQ(placement_words(7), "right half weakest");
    EXPECT_EQ(placement_words(-1), "no finger");
    gray_image white;
    white.width = 300;
    white.height = 360;
    white.pixels.assign(300 * 360, 255);
    // The library's query reports no finger as 14; the words must not.
    EXPECT_EQ(placement_words(analyse_image(white).placement), "no finger");
}
