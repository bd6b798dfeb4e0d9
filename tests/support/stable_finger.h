// A generated fingerprint-like image in integer arithmetic only, so that it
// is the same bytes on every platform and compiler.  The output lock holds
// digests of what the library makes of these images: never change this
// generator (write a new one instead), or every locked entry changes.
#pragma once
#include <cstdint>

#include "support/test_support.h"

namespace qv_test {

struct stable_finger_parameters {
    std::uint32_t seed = 1;          // the finger: core, ridge period, minutiae
    std::uint32_t impression = 0;    // the pixel noise of one impression
    int width = 300;
    int height = 360;
    int shift_x = 0;                 // where the finger sits, in pixels
    int shift_y = 0;
    int turn_sine = 0;               // sine of the finger's turn, in 1/4096 (clockwise on screen)
    int noise = 6;                   // pixel noise amplitude, gray levels to each side
};

// Loop-shaped ridges on an elliptical finger over a bright background, with
// ridge endings and bifurcations around phase singularities.
gray_image stable_finger(const stable_finger_parameters& parameters);

}  // namespace qv_test
