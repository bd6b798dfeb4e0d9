// The fixed 256 x 360 canvas of the orientation branch: the caller's image
// placed on it, and the turn and shift that register it.
#pragma once
#include <cstdint>

#include "common/feature_context.h"

namespace qv {

constexpr std::uint32_t CANVAS_WIDTH = 256;
constexpr std::uint32_t CANVAS_HEIGHT = 360;
constexpr std::int32_t CANVAS_DPI = 500;

// A new context of kind CONTEXT_CANVAS holding the caller's gray image
// centred (or cropped centrally) on a white canvas, its borders faded to
// white.  QV_ERR_NO_MEMORY when it cannot be allocated.
result normalise_canvas(const feature_context* context, feature_context** canvas);

struct canvas_offset {
    std::int32_t x;
    std::int32_t y;
};

// The shift that moves the centre of the reference tile found at (column,
// row) of the search's 128 x 128 bit image onto the enrolled position
// (tile_x, tile_y) of the canvas.
canvas_offset registration_offset(std::int32_t column, std::int32_t row, std::int32_t tile_x,
                                  std::int32_t tile_y);

// Turns a canvas about its centre by theta radians (nearest pixel,
// uncovered pixels white).
void rotate_gray(const std::uint8_t* source, std::uint8_t* destination, float theta);

// destination(i, j) = source(i - column_offset, j - row_offset), white
// where that lies outside.
void shift_gray(const std::uint8_t* source, std::uint8_t* destination, std::int32_t row_offset,
                std::int32_t column_offset);

// A turn and then a shift of a canvas, row by row, without the whole
// turned or shifted canvas: rows(first, count, out) writes rows first ..
// first + count - 1 of shift_gray(rotate_gray(source, theta), row_offset,
// column_offset), CANVAS_WIDTH bytes each.  A zero theta is no turn.
class registered_canvas {
public:
    registered_canvas(const std::uint8_t* source, float theta, std::int32_t row_offset,
                      std::int32_t column_offset);
    void rows(std::uint32_t first, std::uint32_t count, std::uint8_t* out) const;

private:
    const std::uint8_t* source_;
    bool turned_;
    std::int32_t sin_, cos_;
    std::int32_t row_offset_, column_offset_;
};

}  // namespace qv
