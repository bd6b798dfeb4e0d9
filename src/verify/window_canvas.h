// The canvas the tile windows are cut from: the rotated ridge map inside a
// margin of noise bits.  Only the rows of it that a window reads are built.
#pragma once
#include <cstdint>

#include "common/feature_context.h"
#include "format/noise_generator.h"
#include "verify/fixed_point_rotation.h"

namespace qv {

// The canvas is the image with a margin of CANVAS_MARGIN_X and
// CANVAS_MARGIN_Y on each side.  Pixel (cx, cy) of a canvas row is the
// rotated map's pixel inside and otherwise the noise generator's bit number
// cy x canvas width + cx, counted from the seed.
struct window_canvas {
    const feature_context* context;
    rotation_steps_q16 rotation;
    noise_generator seeded;

    // The WINDOW_PIXEL_COLUMNS pixels of canvas row cy from column left on.
    void row(std::uint32_t cy, std::uint32_t left, std::uint8_t* out) const;
};

}  // namespace qv
