#include <cmath>

#include "common/bit_kernels.h"
#include "extract/minutia_detection.h"
#include "extract/truncation.h"
#include "kernels/kernels.h"

namespace qv {
namespace {

constexpr double DEGREES_PER_RADIAN_NUM = 180.0;
// A turn measure above this (of at most 36) is a candidate corner.
constexpr std::int32_t PEAK_THRESHOLD = 30;

std::int32_t whole_degrees(float radians) {
    return truncate_to_int(static_cast<double>(radians) * DEGREES_PER_RADIAN_NUM / TRUNCATED_PI);
}

// The traced outline code[0..length-1] of a closed contour, read as if the
// codes 1..36 had been appended after its end: every point is then the
// centre of one full window.  Reading through the index keeps long
// outlines inside the fixed contour buffer.
struct outline_reader {
    const std::uint32_t* codes;
    std::int32_t length;
    std::uint32_t operator[](std::int32_t k) const {
        return k < length ? codes[k] : codes[k - length + 1];
    }
};

// Largest sum of three cyclically adjacent direction bins.
std::int32_t turn_measure(const std::int32_t (&bins)[8]) {
    std::int32_t best = 0;
    for (std::int32_t k = 0; k < 8; ++k) {
        const std::int32_t sum = bins[(k + 7) & 7] + bins[k] + bins[(k + 1) & 7];
        if (sum > best) best = sum;
    }
    return best;
}

// Emits at centre c of the outline; false once the raw minutia array is full.
bool emit_at(const outline_reader& outline, std::int32_t c, raw_minutia* raw, std::int32_t* count) {
    std::uint32_t window[TURN_WINDOW];
    for (std::int32_t k = 0; k < TURN_WINDOW; ++k) window[k] = outline[c - TURN_HALF + k];
    emit_minutia(window + TURN_HALF, raw, count);
    return *count < RAW_MINUTIA_CAPACITY;
}

// Finds the corners of one traced outline (n centres from 18) and emits
// them; false once the raw minutia array is full.
bool analyse_outline(const outline_reader& outline, std::int32_t n, raw_minutia* raw,
                     std::int32_t* count) {
    std::int32_t bins[8] = {};
    for (std::int32_t k = 0; k < TURN_HALF; ++k) ++bins[contour_dir(outline[k])];
    for (std::int32_t k = TURN_HALF + 1; k <= TURN_WINDOW; ++k)
        ++bins[(contour_dir(outline[k]) + 4) & 7];

    bool open = false, open_at_first = false;
    std::int32_t value = 0, first = 0, last = 0;
    bool held = false;
    std::int32_t held_centre = 0, held_value = 0;
    for (std::int32_t e = TURN_HALF; e < n; ++e) {
        if (e > TURN_HALF) {
            --bins[contour_dir(outline[e - TURN_HALF - 1])];
            ++bins[contour_dir(outline[e - 1])];
            --bins[(contour_dir(outline[e]) + 4) & 7];
            ++bins[(contour_dir(outline[e + TURN_HALF]) + 4) & 7];
        }
        const std::int32_t m = turn_measure(bins);
        if (m > PEAK_THRESHOLD) {
            if (!open) {
                open = true;
                open_at_first = e == TURN_HALF;
                value = m;
                first = last = e;
            } else if (m > value) {
                value = m;
                first = last = e;
            } else if (m == value) {
                last = e;
            }
        } else if (open) {
            open = false;
            const std::int32_t centre = (first + last) / 2;
            if (open_at_first) {
                // The corner may run on past the end of a closed outline;
                // decide at the end which of its two halves it is.
                held = true;
                held_centre = centre;
                held_value = value;
            } else if (!emit_at(outline, centre, raw, count)) {
                return false;
            }
        }
    }
    if (open) {
        const std::int32_t centre = held && held_value > value ? held_centre : (first + last) / 2;
        return emit_at(outline, centre, raw, count);
    }
    if (held) return emit_at(outline, held_centre, raw, count);
    return true;
}

// Traces the outline that starts at (x0, y0), marks it and analyses it;
// false once the raw minutia array is full.
bool trace_outline(const binary_image& image, std::int32_t x0, std::int32_t y0, raw_minutia* raw,
                   std::int32_t* count, std::uint32_t* codes) {
    codes[0] = contour_code(x0, y0, 2);
    std::int32_t x = x0, y = y0, dir = 2, i = 1;
    bool truncated = false;
    // The tracer is deterministic over (pixel, direction) states, so more
    // steps than states would mean a cycle that never meets the start.
    std::uint64_t steps_left = 8u * static_cast<std::uint64_t>(image.width) *
                                   static_cast<std::uint64_t>(image.height) + 8u;
    do {
        image.rows[y][x] = MARK_OUTLINE;
        trace_step(image, x, y, dir);
        codes[i] = contour_code(x, y, dir);
        if (++i == CONTOUR_CAPACITY) {
            i = CONTOUR_CAPACITY - 1;  // keep overwriting the last slot
            truncated = true;
        }
        if (--steps_left == 0) {
            truncated = true;
            break;
        }
    } while (x != x0 || y != y0);
    codes[0] = (codes[0] & ~(0xFu << 24)) | (codes[i - 1] & (0xFu << 24));

    if (i <= TURN_WINDOW) {
        for (std::int32_t k = 0; k < i; ++k)
            image.set(contour_x(codes[k]), contour_y(codes[k]), MARK_SHORT_OUTLINE);
        return true;
    }
    const outline_reader outline{codes, i};
    // A truncated outline is not closed, so it gets no wrap-around.
    const std::int32_t n = truncated ? i - TURN_HALF : i + TURN_HALF;
    return analyse_outline(outline, n, raw, count);
}

}  // namespace

bool is_sharp_turn(const std::uint32_t* before, std::int32_t kind, const std::uint32_t* centre) {
    const std::int32_t a1 = whole_degrees(line_direction(before, TURN_HALF));
    std::int32_t a2 = whole_degrees(line_direction(centre, TURN_HALF));
    a2 = a2 > 0 ? a2 - 180 : a2 + 180;
    std::int32_t diff = a1 > a2 ? a1 - a2 : a2 - a1;
    if (diff > 180) diff = 360 - diff;
    return diff < (kind == 1 ? 45 : 60);
}

void emit_minutia(const std::uint32_t* centre, raw_minutia* raw, std::int32_t* count) {
    // Total turning over the 9 moves around the centre: clockwise (around
    // the ridge) is an ending, counter-clockwise (around a valley) a fork.
    std::int32_t turning = 0;
    for (std::int32_t k = -4; k <= 4; ++k)
        turning += turn_difference(contour_dir(centre[k]), contour_dir(centre[k - 1]));
    const std::int32_t kind = turning > 0 ? 1 : 2;
    if (!is_sharp_turn(centre - TURN_HALF, kind, centre)) return;
    if (*count >= RAW_MINUTIA_CAPACITY) return;

    const float angle = line_direction(centre - TURN_HALF, TURN_WINDOW);
    raw_minutia& m = raw[*count];
    m.x = contour_x(centre[0]);
    m.y = contour_y(centre[0]);
    m.kind = kind;
    m.angle = angle;
    // The chain direction opposite to the angle.
    m.octant = truncate_to_int((static_cast<double>(angle) + 6.283185) * 1.273239 + 6.5) % 8;
    *count += 1;
}

void detect_minutiae(std::uint8_t** rows, std::int32_t width, std::int32_t height, raw_minutia* raw,
                     std::int32_t* count, std::uint32_t* codes) {
    *count = 0;
    const binary_image image{rows, width, height};
    const kernel_table& kernel = kernels();
    if (width < 2) return;
    // Every fourth row is searched for the left edges of ridges; a traced
    // outline marks its pixels, so the search goes on from the next pixel.
    for (std::int32_t y = 1; y < height - 1; y += 4) {
        const std::uint8_t* row = rows[y];
        for (std::int32_t x = kernel.rising_edge(row, 1, width - 1); x < width - 1;
             x = kernel.rising_edge(row, x + 1, width - 1))
            if (!trace_outline(image, x, y, raw, count, codes)) return;
    }
}

}  // namespace qv
