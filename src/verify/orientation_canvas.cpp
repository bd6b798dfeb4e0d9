#include "verify/orientation_canvas.h"

#include <cmath>
#include <cstring>

namespace qv {

namespace {

constexpr std::uint32_t FADE_WIDTH = 6;

// Moves a pixel (FADE_WIDTH - 1 - i) / FADE_WIDTH of the way to white.
inline void fade_pixel(std::uint8_t* p, std::uint32_t i) {
    *p = static_cast<std::uint8_t>(*p + ((255u - *p) * (FADE_WIDTH - 1 - i)) / FADE_WIDTH);
}

}  // namespace

result normalise_canvas(const feature_context* context, feature_context** canvas) {
    *canvas = create_context(CONTEXT_CANVAS, nullptr, CANVAS_WIDTH, CANVAS_HEIGHT, CANVAS_DPI,
                             CANVAS_DPI);
    if (*canvas == nullptr) return QV_ERR_NO_MEMORY;
    std::uint8_t* out = (*canvas)->gray;
    const std::uint32_t w = context->gray_width;
    const std::uint32_t h = context->gray_height;

    // A narrow image is centred on the canvas; a wide one shows its centre.
    const std::uint32_t c = w <= CANVAS_WIDTH ? (CANVAS_WIDTH - w) / 2 : 0;
    const std::uint32_t source_x = w <= CANVAS_WIDTH ? 0 : (w - CANVAS_WIDTH) / 2;
    const std::uint32_t copy_w = w <= CANVAS_WIDTH ? w : CANVAS_WIDTH;
    const std::uint32_t d = h <= CANVAS_HEIGHT ? (CANVAS_HEIGHT - h) / 2 : 0;
    const std::uint32_t source_y = h <= CANVAS_HEIGHT ? 0 : (h - CANVAS_HEIGHT) / 2;
    const std::uint32_t copy_h = h <= CANVAS_HEIGHT ? h : CANVAS_HEIGHT;
    if (context->gray != nullptr) {
        for (std::uint32_t j = 0; j < copy_h; ++j)
            std::memcpy(out + (d + j) * CANVAS_WIDTH + c,
                        context->gray + static_cast<std::size_t>(source_y + j) * w + source_x,
                        copy_w);
    }

    // Fade the image's edges into the white surround so that they do not
    // read as ridges; rows first, then columns, corners take both.
    if (d > 0) {
        for (std::uint32_t i = 0; i < FADE_WIDTH; ++i)
            for (std::uint32_t x = c; x <= CANVAS_WIDTH - 1 - c; ++x) {
                fade_pixel(out + (d + i) * CANVAS_WIDTH + x, i);
                fade_pixel(out + (CANVAS_HEIGHT - 1 - d - i) * CANVAS_WIDTH + x, i);
            }
    }
    if (c > 0) {
        for (std::uint32_t i = 0; i < FADE_WIDTH; ++i)
            for (std::uint32_t y = d; y <= CANVAS_HEIGHT - 1 - d; ++y) {
                fade_pixel(out + y * CANVAS_WIDTH + c + i, i);
                fade_pixel(out + y * CANVAS_WIDTH + (CANVAS_WIDTH - 1 - c - i), i);
            }
    }
    return QV_OK;
}

canvas_offset registration_offset(std::int32_t column, std::int32_t row, std::int32_t tile_x,
                                  std::int32_t tile_y) {
    // Square position doubled, plus the square's offset in the canvas (0
    // columns, 52 rows), plus half the 48-pixel tile, is the tile centre.
    constexpr std::int32_t square_top = (static_cast<std::int32_t>(CANVAS_HEIGHT) - 256) / 2;
    constexpr std::int32_t square_left = (static_cast<std::int32_t>(CANVAS_WIDTH) - 256) / 2;
    constexpr std::int32_t half_tile = 24;
    canvas_offset o;
    o.x = tile_x - (2 * column + square_left + half_tile);
    o.y = tile_y - (2 * row + square_top + half_tile);
    return o;
}

namespace {

// 65536 sin and cos of the turn, truncated.
std::int32_t fixed_sin(float theta) {
    return static_cast<std::int32_t>(std::sin(static_cast<double>(theta)) * 65536.0);
}
std::int32_t fixed_cos(float theta) {
    return static_cast<std::int32_t>(std::cos(static_cast<double>(theta)) * 65536.0);
}

// Row j of the canvas turned by (s, c) / 65536.
void turned_row(const std::uint8_t* source, std::int32_t s, std::int32_t c, std::int32_t j, std::uint8_t* out) {
    const std::int32_t half_w = CANVAS_WIDTH / 2;
    const std::int32_t half_h = CANVAS_HEIGHT / 2;
    // |offset| <= 180 and |s|, |c| <= 65536: well inside 32 bits, so
    // stepping along the row gives the products exactly.
    std::int32_t ry = -half_w * s + (j - half_h) * c;
    std::int32_t rx = -half_w * c - (j - half_h) * s;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(CANVAS_WIDTH); ++i, ry += s, rx += c) {
        const std::int32_t y = ry / 65536 + half_h;
        const std::int32_t x = rx / 65536 + half_w;
        const bool inside = y >= 0 && y < static_cast<std::int32_t>(CANVAS_HEIGHT) && x >= 0 &&
                            x < static_cast<std::int32_t>(CANVAS_WIDTH);
        out[i] = inside ? source[static_cast<std::uint32_t>(y) * CANVAS_WIDTH + static_cast<std::uint32_t>(x)] : 255;
    }
}

// The columns of a row that a shift by column_offset takes from the
// source: [first, last), white on either side.
struct shifted_span {
    std::int64_t first, last;
};

shifted_span span_of(std::int32_t column_offset) {
    const std::int64_t width = CANVAS_WIDTH;
    shifted_span span;
    span.first = column_offset > 0 ? column_offset : 0;
    span.last = width + (column_offset < 0 ? column_offset : 0);
    if (span.first > width) span.first = width;
    if (span.last < span.first) span.last = span.first;
    return span;
}

// One shifted row from its source row (null: the source row lies outside).
void shifted_row(const std::uint8_t* in, std::uint8_t* out, shifted_span span, std::int32_t column_offset) {
    if (in == nullptr || span.first == span.last) {
        std::memset(out, 255, CANVAS_WIDTH);
        return;
    }
    std::memset(out, 255, static_cast<std::size_t>(span.first));
    std::memcpy(out + span.first, in + (span.first - column_offset), static_cast<std::size_t>(span.last - span.first));
    std::memset(out + span.last, 255, static_cast<std::size_t>(CANVAS_WIDTH - span.last));
}

// The source row that lands on row j after a shift by row_offset, or -1.
std::int64_t source_row(std::int64_t j, std::int32_t row_offset) {
    const std::int64_t y = j - row_offset;
    return y >= 0 && y < CANVAS_HEIGHT ? y : -1;
}

}  // namespace

void rotate_gray(const std::uint8_t* source, std::uint8_t* destination, float theta) {
    const std::int32_t s = fixed_sin(theta);
    const std::int32_t c = fixed_cos(theta);
    for (std::int32_t j = 0; j < static_cast<std::int32_t>(CANVAS_HEIGHT); ++j)
        turned_row(source, s, c, j, destination + static_cast<std::size_t>(j) * CANVAS_WIDTH);
}

void shift_gray(const std::uint8_t* source, std::uint8_t* destination, std::int32_t row_offset,
                std::int32_t column_offset) {
    const shifted_span span = span_of(column_offset);
    for (std::int64_t j = 0; j < CANVAS_HEIGHT; ++j) {
        const std::int64_t y = source_row(j, row_offset);
        shifted_row(y < 0 ? nullptr : source + static_cast<std::size_t>(y) * CANVAS_WIDTH,
                    destination + static_cast<std::size_t>(j) * CANVAS_WIDTH, span, column_offset);
    }
}

registered_canvas::registered_canvas(const std::uint8_t* source, float theta, std::int32_t row_offset,
                                     std::int32_t column_offset)
    : source_(source),
      turned_(theta != 0.0f),
      sin_(fixed_sin(theta)),
      cos_(fixed_cos(theta)),
      row_offset_(row_offset),
      column_offset_(column_offset) {}

void registered_canvas::rows(std::uint32_t first, std::uint32_t count, std::uint8_t* out) const {
    const shifted_span span = span_of(column_offset_);
    std::uint8_t turned[CANVAS_WIDTH];
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::int64_t y = source_row(std::int64_t{first} + k, row_offset_);
        const std::uint8_t* in = nullptr;
        if (y >= 0 && turned_) {
            turned_row(source_, sin_, cos_, static_cast<std::int32_t>(y), turned);
            in = turned;
        } else if (y >= 0) {
            in = source_ + static_cast<std::size_t>(y) * CANVAS_WIDTH;
        }
        shifted_row(in, out + static_cast<std::size_t>(k) * CANVAS_WIDTH, span, column_offset_);
    }
}

}  // namespace qv
