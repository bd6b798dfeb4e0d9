// Verification data for headers with tiles: windows of the aligned binary
// ridge map around the enrolled tile positions.
#pragma once
#include <cstdint>

#include "common/feature_context.h"
#include "format/enrolment_header.h"

namespace qv {

struct capture_figure;

// A window of WINDOW_BYTES samples every second pixel of the canvas.
constexpr std::uint32_t WINDOW_PIXEL_COLUMNS = 2 * WINDOW_COLUMNS;  // 64
constexpr std::uint32_t WINDOW_PIXEL_ROWS = 2 * WINDOW_ROWS;        // 60
// The rotated ridge map sits this far inside its canvas of noise.
constexpr std::uint32_t CANVAS_MARGIN_X = 16;
constexpr std::uint32_t CANVAS_MARGIN_Y = 12;
// Below this reference tile score a header without pair table yields no data.
constexpr std::uint32_t MIN_REFERENCE_SCORE = 750;

// The top-left canvas pixel of a window.
struct window_place {
    std::int32_t x;
    std::int32_t y;
};

// Where the window around an enrolled tile offset (tile_x, tile_y) starts
// on the canvas of a width x height image, when the search found the
// reference tile at (column, row) of its central square; before the cut
// pushes it back inside the canvas.
window_place tile_window_place(std::uint32_t width, std::uint32_t height, std::int32_t column,
                               std::int32_t row, std::int32_t tile_x, std::int32_t tile_y);

// The place pushed back inside a canvas at least one window large, as the
// cut does.
window_place window_inside_canvas(window_place place, std::uint32_t canvas_height,
                                  std::uint32_t canvas_width);

// QV_OK with no data when the reference tile scores below 750 and the
// header asks for no pair table.  QV_ERR_BAD_ARGUMENT for an image smaller
// than one window.  extracted: the context's minutiae and ridge maps were
// already built by extract_minutiae, which depends on the image alone, so
// they are reused.  figure, when given, gets the search's result, the
// windows and the length.
result build_tile_windows(feature_context* context, const parsed_header* header,
                          std::uint8_t** out, std::int32_t* out_length, bool extracted = false,
                          capture_figure* figure = nullptr);

// Packs the 64 x 60 pixel window at (x, y), pushed back inside the canvas
// when it overhangs, into 120 bytes.  QV_ERR_BAD_ARGUMENT when the canvas is
// smaller than one window.
result cut_tile_window(const std::uint8_t* canvas, std::int32_t x, std::int32_t y,
                       std::uint32_t canvas_height, std::uint32_t canvas_width,
                       std::uint8_t* window);

}  // namespace qv
