// The ridge flow of a master finger: orientation from its cores and deltas
// (each core turns the flow by half a turn around it, each delta by minus
// half a turn) bent by a smooth random perturbation, and a ridge period of
// 8 to 12 pixels that drifts smoothly over the finger.
#pragma once
#include <cstdint>
#include <vector>

#include "synthesis/finger_class.h"

namespace qvtool::synthesis {

struct ridge_flow {
    std::uint32_t width = 0, height = 0;  // the master canvas
    double centre_x = 0, centre_y = 0;    // the finger centre on the canvas
    std::vector<float> orientation;       // ridge direction per pixel, radians in [0, pi)
    std::vector<float> period;            // pixels per ridge
    std::vector<finger_point> cores, deltas;  // where they show, finger coordinates
};

// Ridge direction (radians, any multiple of pi apart are equal) at a point
// in finger coordinates, before the perturbation.
// `turn` (radians, clockwise) is the whole pattern's slant on the finger;
// the points are given already turned.
double model_orientation(finger_class kind, const singular_points& points, finger_point at, double scale,
                         double turn);

ridge_flow model_ridge_flow(finger_class kind, const singular_points& points, std::uint32_t width,
                            std::uint32_t height, double centre_x, double centre_y, double scale,
                            double turn, double half_width, double half_height_top, double half_height_bottom,
                            random_stream& random);

}  // namespace qvtool::synthesis
