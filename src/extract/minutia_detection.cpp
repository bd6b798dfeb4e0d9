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
// outlines inside the fixed contour buffer.  The last point is kept whole:
// a truncated outline overwrites its slot, so it is not its predecessor
// plus one move.
struct outline_reader {
    contour_store store;
    std::int32_t length;
    std::uint32_t last;
    std::int32_t index(std::int32_t k) const { return k < length ? k : k - length + 1; }
    std::int32_t dir(std::int32_t k) const { return store.dir(index(k)); }
    std::uint32_t code_at(std::int32_t j) const { return j == length - 1 ? last : store.code(j); }
};

// The turn measure is the largest sum of three cyclically adjacent bins
// of a direction histogram.  The eight sums are kept packed, a byte each,
// in one word: a point in direction d adds one to the sums of d - 1, d and
// d + 1, which is TRIPLE_OF[d].  The histogram holds 36 points, so no sum
// passes 36 and the bytes never carry into each other.
struct triple_table {
    std::uint64_t of[8];
    constexpr triple_table() : of() {
        for (std::int32_t d = 0; d < 8; ++d)
            of[d] = std::uint64_t{1} << (8 * ((d + 7) & 7)) | std::uint64_t{1} << (8 * d) |
                    std::uint64_t{1} << (8 * ((d + 1) & 7));
    }
};
constexpr triple_table TRIPLE_OF{};
constexpr std::uint64_t EVERY_BYTE = 0x0101010101010101u;

// Whether some packed sum exceeds PEAK_THRESHOLD: adding 127 - 30 sets a
// byte's top bit exactly then (sums of at most 36 stay below 256).
bool has_peak(std::uint64_t sums) {
    return ((sums + (127u - PEAK_THRESHOLD) * EVERY_BYTE) & (0x80u * EVERY_BYTE)) != 0;
}

std::int32_t largest_sum(std::uint64_t sums) {
    std::uint32_t best = 0;
    for (std::int32_t k = 0; k < 8; ++k) {
        const std::uint32_t sum = static_cast<std::uint32_t>(sums >> (8 * k)) & 0xFFu;
        if (sum > best) best = sum;
    }
    return static_cast<std::int32_t>(best);
}

// Emits at centre c of the outline; false once the raw minutia array is full.
bool emit_at(const outline_reader& outline, std::int32_t c, raw_minutia* raw, std::int32_t* count) {
    std::uint32_t window[TURN_WINDOW];
    std::int32_t previous = -2, x = 0, y = 0;
    for (std::int32_t k = 0; k < TURN_WINDOW; ++k) {
        const std::int32_t j = outline.index(c - TURN_HALF + k);
        if (j == previous + 1 && j != outline.length - 1) {
            outline.store.advance(j, x, y);
            window[k] = contour_code(x, y, outline.store.dir(j));
        } else {
            window[k] = outline.code_at(j);
            x = contour_x(window[k]);
            y = contour_y(window[k]);
        }
        previous = j;
    }
    emit_minutia(window + TURN_HALF, raw, count);
    return *count < RAW_MINUTIA_CAPACITY;
}

// Finds the corners of one traced outline (n centres from 18) and emits
// them; false once the raw minutia array is full.
bool analyse_outline(const outline_reader& outline, std::int32_t n, raw_minutia* raw,
                     std::int32_t* count) {
    // The 18 moves before the centre as they are, the 18 after it reversed.
    std::uint64_t sums = 0;
    for (std::int32_t k = 0; k < TURN_HALF; ++k) sums += TRIPLE_OF.of[outline.dir(k)];
    for (std::int32_t k = TURN_HALF + 1; k <= TURN_WINDOW; ++k) sums += TRIPLE_OF.of[(outline.dir(k) + 4) & 7];

    bool open = false, open_at_first = false;
    std::int32_t value = 0, first = 0, last = 0;
    bool held = false;
    std::int32_t held_centre = 0, held_value = 0;
    for (std::int32_t e = TURN_HALF; e < n; ++e) {
        if (e > TURN_HALF) {
            // Wrap-around arithmetic on the whole word: the result is the
            // packed sums of the new window, whatever the order of updates.
            sums = sums - TRIPLE_OF.of[outline.dir(e - TURN_HALF - 1)] + TRIPLE_OF.of[outline.dir(e - 1)] -
                   TRIPLE_OF.of[(outline.dir(e) + 4) & 7] + TRIPLE_OF.of[(outline.dir(e + TURN_HALF) + 4) & 7];
        }
        const std::int32_t m = has_peak(sums) ? largest_sum(sums) : 0;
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
    const contour_store store(codes);
    const traced_outline traced = trace_contour(image, x0, y0, store);
    const std::int32_t i = traced.length;
    if (i <= TURN_WINDOW) {
        std::int32_t px = x0, py = y0;
        image.set(px, py, MARK_SHORT_OUTLINE);
        for (std::int32_t k = 1; k < i; ++k) {
            store.advance(k, px, py);
            image.set(px, py, MARK_SHORT_OUTLINE);
        }
        return true;
    }
    const outline_reader outline{store, i, contour_code(traced.x, traced.y, store.dir(i - 1))};
    // A truncated outline is not closed, so it gets no wrap-around.
    const std::int32_t n = traced.truncated ? i - TURN_HALF : i + TURN_HALF;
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
