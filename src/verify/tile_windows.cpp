// The tile window branch: align the new ridge map with the enrolled
// reference tile and cut a window around every enrolled tile position, so
// that the card can slide each stored tile over its window.
#include "verify/tile_windows.h"

#include <cstring>

#include "common/allocation.h"
#include "common/bit_kernels.h"
#include "common/wipe.h"
#include "extract/extract_minutiae.h"
#include "format/noise_generator.h"
#include "format/pair_table.h"
#include "verify/capture_figure.h"
#include "verify/fixed_point_rotation.h"
#include "verify/reference_tile_search.h"
#include "verify/verification_format.h"
#include "verify/window_canvas.h"

namespace qv {

namespace {

constexpr std::int32_t SQUARE_SIDE = static_cast<std::int32_t>(SEARCH_SQUARE_SIDE);
// A window is wider and higher than a tile; the tile found by the search
// sits in its middle.  Half the extra samples, two pixels each: 8 pixels
// left of the tile, 6 above it.
constexpr std::int32_t WINDOW_LEFT_OF_TILE = static_cast<std::int32_t>(WINDOW_COLUMNS - TILE_SIDE);
constexpr std::int32_t WINDOW_ABOVE_TILE = static_cast<std::int32_t>(WINDOW_ROWS - TILE_SIDE);
static_assert(WINDOW_LEFT_OF_TILE == 8 && WINDOW_ABOVE_TILE == 6, "window margins around the tile");

}  // namespace

window_place tile_window_place(std::uint32_t width, std::uint32_t height, std::int32_t column,
                               std::int32_t row, std::int32_t tile_x, std::int32_t tile_y) {
    // The search ran on the central square; its offset in the image is a
    // signed halving that rounds toward zero.
    const std::int32_t shift_x = (static_cast<std::int32_t>(width) - SQUARE_SIDE) / 2 + 2 * column -
                                 WINDOW_LEFT_OF_TILE + static_cast<std::int32_t>(CANVAS_MARGIN_X);
    const std::int32_t shift_y = (static_cast<std::int32_t>(height) - SQUARE_SIDE) / 2 + 2 * row -
                                 WINDOW_ABOVE_TILE + static_cast<std::int32_t>(CANVAS_MARGIN_Y);
    return window_place{tile_x + shift_x, tile_y + shift_y};
}

window_place window_inside_canvas(window_place place, std::uint32_t canvas_height,
                                  std::uint32_t canvas_width) {
    const std::int64_t last_y = static_cast<std::int64_t>(canvas_height) - WINDOW_PIXEL_ROWS;
    const std::int64_t last_x = static_cast<std::int64_t>(canvas_width) - WINDOW_PIXEL_COLUMNS;
    std::int64_t top = place.y > last_y ? last_y : place.y;
    std::int64_t left = place.x > last_x ? last_x : place.x;
    if (top < 0) top = 0;
    if (left < 0) left = 0;
    return window_place{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)};
}

result cut_tile_window(const std::uint8_t* canvas, std::int32_t x, std::int32_t y,
                       std::uint32_t canvas_height, std::uint32_t canvas_width,
                       std::uint8_t* window) {
    if (canvas == nullptr || window == nullptr) return QV_ERR_BAD_ARGUMENT;
    if (canvas_height < WINDOW_PIXEL_ROWS || canvas_width < WINDOW_PIXEL_COLUMNS)
        return QV_ERR_BAD_ARGUMENT;
    const window_place inside = window_inside_canvas(window_place{x, y}, canvas_height, canvas_width);
    const auto top = static_cast<std::size_t>(inside.y);
    const auto left = static_cast<std::size_t>(inside.x);
    // The same packing as the search: a 255 sample adds as 255.
    for (std::uint32_t r = 0; r < WINDOW_ROWS; ++r)
        pack_half_resolution_row(
            canvas + (top + 2 * r) * canvas_width + left,
            WINDOW_ROW_BYTES, window + WINDOW_ROW_BYTES * r);
    return QV_OK;
}

namespace {

// Finds the reference tile, aligns the ridge map with it and cuts the
// windows.  *aligned is false when the tile was not found well enough and
// the header has no pair table to send instead.  figure, when given, gets
// what the search found.
result cut_aligned_windows(const feature_context* context, const parsed_header* header,
                           std::uint8_t* windows, bool* aligned, capture_figure* figure) {
    *aligned = false;
    const std::uint32_t width = context->gray_width;
    const std::uint32_t height = context->gray_height;
    const std::uint32_t canvas_width = width + 2 * CANVAS_MARGIN_X;
    const std::uint32_t canvas_height = height + 2 * CANVAS_MARGIN_Y;
    // Too small an image holds neither a window nor the 16 seed samples.
    if (context->ridge_map == nullptr || canvas_width < WINDOW_PIXEL_COLUMNS ||
        canvas_height < WINDOW_PIXEL_ROWS)
        return QV_ERR_BAD_ARGUMENT;

    tile_search_result found;
    result r = find_reference_tile(context, header, &found);
    if (r != QV_OK) return r;
    const std::int32_t b = found.best;
    if (figure != nullptr) {
        figure->reference_score = static_cast<std::int32_t>(found.score[b]);
        figure->reference_step = rotation_steps[b];
        figure->windows_inside = 0;
        for (std::int32_t t = 0; t < header->tile_count; ++t) {
            const window_place place = tile_window_place(width, height, found.column[b], found.row[b],
                                                         header->tile_x[t], header->tile_y[t]);
            const bool inside = place.x >= static_cast<std::int32_t>(CANVAS_MARGIN_X) &&
                                place.y >= static_cast<std::int32_t>(CANVAS_MARGIN_Y) &&
                                static_cast<std::int64_t>(place.x) + WINDOW_PIXEL_COLUMNS <= CANVAS_MARGIN_X + width &&
                                static_cast<std::int64_t>(place.y) + WINDOW_PIXEL_ROWS <= CANVAS_MARGIN_Y + height;
            if (inside) ++figure->windows_inside;
        }
    }
    if (header->pair_cells == 0 && found.score[b] < MIN_REFERENCE_SCORE) return QV_OK;

    const std::size_t area = static_cast<std::size_t>(width) * height;
    window_canvas canvas{context, rotation_for(width, height, static_cast<std::uint8_t>(rotation_steps[b])), {}};
    // Seeded from the unrotated map, so the margin depends only on the image.
    seed_noise(&canvas.seeded, context->ridge_map + area / 2 + width / 2);
    // Each window is cut from a patch of the canvas that holds the rows it
    // reads, placed where cut_tile_window would push it inside the canvas.
    std::uint8_t patch[WINDOW_PIXEL_ROWS * WINDOW_PIXEL_COLUMNS] = {};
    for (std::int32_t t = 0; t < header->tile_count && r == QV_OK; ++t) {
        const window_place place = tile_window_place(width, height, found.column[b], found.row[b],
                                                     header->tile_x[t], header->tile_y[t]);
        const window_place inside = window_inside_canvas(place, canvas_height, canvas_width);
        for (std::uint32_t k = 0; k < WINDOW_PIXEL_ROWS; k += 2)
            canvas.row(static_cast<std::uint32_t>(inside.y) + k, static_cast<std::uint32_t>(inside.x),
                       patch + k * WINDOW_PIXEL_COLUMNS);
        r = cut_tile_window(patch, 0, 0, WINDOW_PIXEL_ROWS, WINDOW_PIXEL_COLUMNS,
                            windows + static_cast<std::uint32_t>(t) * WINDOW_BYTES);
    }
    secure_wipe(patch, sizeof patch);
    if (r == QV_OK) {
        *aligned = true;
        if (figure != nullptr) figure->windows = header->tile_count;
    }
    return r;
}

}  // namespace

result build_tile_windows(feature_context* context, const parsed_header* header,
                          std::uint8_t** out, std::int32_t* out_length, bool extracted,
                          capture_figure* figure) {
    if (context == nullptr || header == nullptr || out == nullptr || out_length == nullptr)
        return QV_ERR_BAD_ARGUMENT;
    *out = nullptr;
    *out_length = 0;
    if (header->tile_count < 0 || header->tile_count > static_cast<std::int32_t>(TILE_SLOTS))
        return QV_ERR_BAD_ARGUMENT;

    result r = extracted ? QV_OK : extract_minutiae(context);
    if (r != QV_OK) return r;

    std::uint8_t pair_buffer[PAIR_BUFFER_SIZE] = {};
    std::uint32_t pair_length = 0;
    std::uint8_t windows[TILE_SLOTS * WINDOW_BYTES] = {};
    bool send = true;
    if (header->pair_cells != 0)
        r = build_pair_table(context->minutiae, context->minutia_count,
                             static_cast<std::uint32_t>(header->pair_cells), pair_buffer,
                             &pair_length);
    if (r == QV_OK && header->tile_count > 0) r = cut_aligned_windows(context, header, windows, &send, figure);
    if (r == QV_OK && send) {
        std::uint32_t length = 0;
        r = serialise_tile_data(header, out, &length, header->tile_count > 0 ? windows : nullptr,
                                pair_buffer, pair_length);
        *out_length = static_cast<std::int32_t>(length);
        if (figure != nullptr) figure->data_length = *out_length;
    }
    secure_wipe(windows, sizeof windows);
    secure_wipe(pair_buffer, sizeof pair_buffer);
    return r;
}

}  // namespace qv
