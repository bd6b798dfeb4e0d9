// A synthetic fingerprint-like image, as a test aid: an elliptical finger
// of loop-shaped ridges on a bright background, with ridge endings and
// bifurcations where phase singularities are placed.  The same seed gives
// the same finger; the shift and rotation move it as a second impression
// would.
#pragma once
#include <cstdint>

#include "image_io.h"

namespace qvtool {

struct synthetic_finger {
    std::uint32_t width = 300;
    std::uint32_t height = 360;
    std::uint32_t seed = 1;
    double shift_x = 0;   // pixels
    double shift_y = 0;
    double rotation = 0;  // degrees, clockwise on screen
    double period = 9.0;  // ridge period in pixels
};

gray_image make_synthetic_finger(const synthetic_finger& parameters);

}  // namespace qvtool
