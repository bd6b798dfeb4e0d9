// A master finger: everything about one finger that every impression of it
// shares: class, cores and deltas, ridge flow, grown ridges and the shape
// of the fingertip.  The same seed (and size) gives the same finger.
#pragma once
#include <cstdint>
#include <vector>

#include "synthesis/finger_class.h"

namespace qvtool::synthesis {

struct finger_options {
    std::uint32_t image_width = 300, image_height = 360;  // impressions, 500 dpi
    bool forced_class = false;                            // take `kind` instead of drawing one
    finger_class kind = finger_class::arch;
};

// The fingertip: an ellipse above its centre and a longer one below, as the
// finger runs on out of the image.
struct fingertip {
    double half_width = 0, half_height_top = 0, half_height_bottom = 0;
    // 0 at the centre, 1 on the outline.
    double radius(double x, double y) const;
};

struct master_finger {
    std::uint32_t seed = 0;
    finger_class kind = finger_class::arch;
    singular_points points;  // finger coordinates
    double turn = 0;         // the pattern's slant, degrees clockwise
    fingertip shape;
    double mean_period = 0;
    std::uint32_t image_width = 0, image_height = 0;
    // The canvas around the finger: ridge field -1 valley .. 1 crest.
    std::uint32_t width = 0, height = 0;
    double centre_x = 0, centre_y = 0;
    std::vector<float> ridges;
};

master_finger make_master_finger(std::uint32_t seed, const finger_options& options);

}  // namespace qvtool::synthesis
