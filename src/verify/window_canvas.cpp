/*
 * Builds the stretch of a canvas row that one window reads: rotated ridge pixels inside the
 * margins, seeded noise bits elsewhere.
 */
#include "verify/window_canvas.h"

#include "verify/tile_windows.h"

namespace qv {

void window_canvas::row(std::uint32_t cy, std::uint32_t left, std::uint8_t* out) const {
    const std::uint32_t width = context->gray_width, height = context->gray_height;
    const bool inner_row = cy >= CANVAS_MARGIN_Y && cy - CANVAS_MARGIN_Y < height;
    const bool all_inner = inner_row && left >= CANVAS_MARGIN_X && left + WINDOW_PIXEL_COLUMNS <= CANVAS_MARGIN_X + width;
    noise_generator generator = seeded;
    const std::uint64_t canvas_width = std::uint64_t{width} + 2 * CANVAS_MARGIN_X;
    if (!all_inner) skip_noise_bits(&generator, cy * canvas_width + left);
    for (std::uint32_t k = 0; k < WINDOW_PIXEL_COLUMNS; ++k) {
        const std::uint32_t cx = left + k;
        // One bit is drawn for inner pixels too, so the generator stays in step with cx; a stretch
        // wholly inside the map needs no noise and draws none.
        const std::uint8_t noise = all_inner ? 0 : next_noise_bit(&generator);
        const bool inner = inner_row && cx >= CANVAS_MARGIN_X && cx - CANVAS_MARGIN_X < width;
        out[k] = inner ? rotation.sample(context->ridge_map, cx - CANVAS_MARGIN_X, cy - CANVAS_MARGIN_Y) : noise;
    }
}

}  // namespace qv
