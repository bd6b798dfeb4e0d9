// One impression of a master finger, as a sensor would take it: placed
// (shifted and turned), stretched elastically, pressed lightly or hard with
// dry and wet patches, touching only part of the area at the edges, under
// its own brightness, contrast and sensor noise.
#pragma once
#include <cstdint>

#include "image_io.h"
#include "synthesis/master_finger.h"

namespace qvtool::synthesis {

struct impression_parameters {
    std::uint32_t impression = 1;
    double shift_x = 0, shift_y = 0;  // pixels, right and down
    double rotation = 0;              // degrees, clockwise on screen
    double distortion = 0;            // largest elastic displacement, pixels
    double pressure = 0;              // -1 light (thin ridges) .. 1 hard (thick ridges)
    double dryness = 0;               // 0..1: ridges broken into specks
    double wetness = 0;               // 0..1: valleys filled in patches
    double contact = 1;               // share of the fingertip outline in contact
    double cut_angle = 0;             // degrees: the side that does not touch
    double cut_depth = 1;             // where that side's contact ends, 1 = no cut
    double brightness = 0;            // background gray level
    double contrast = 0;              // darkness of a full ridge
    double noise = 0;                 // sensor noise deviation, gray levels
};

// The impression's parameters, drawn from the finger seed and its number.
impression_parameters draw_impression(std::uint32_t seed, std::uint32_t impression);

gray_image render_impression(const master_finger& finger, const impression_parameters& p);

}  // namespace qvtool::synthesis
