// Contour tracing and minutia detection on the binary ridge image
// (255 ridge, 0 background).  The tracer leaves the marks 33 (outline of
// more than 36 points) and 32 (shorter outline) that the filters read.
#pragma once
#include <cstddef>
#include <cstdint>

#include "extract/binary_image.h"
#include "extract/chain_walk.h"
#include "extract/raw_minutia.h"

namespace qv {

constexpr std::uint8_t MARK_OUTLINE = 33;
constexpr std::uint8_t MARK_SHORT_OUTLINE = 32;
// Outlines of at most this many points are marked but not analysed; it is
// also the window (half before, half after the centre) of the turn measure.
constexpr std::int32_t TURN_WINDOW = 36;
constexpr std::int32_t TURN_HALF = 18;

// One traced point: x in bits 0..11, y in bits 12..23 (signed 12-bit), the
// chain direction of the move that reached it in bits 24..27.
inline std::uint32_t contour_code(std::int32_t x, std::int32_t y, std::int32_t dir) {
    return (static_cast<std::uint32_t>(x) & 0xFFFu) | ((static_cast<std::uint32_t>(y) & 0xFFFu) << 12) |
           ((static_cast<std::uint32_t>(dir) & 0xFu) << 24);
}
inline std::int32_t signed12(std::uint32_t v) {
    const auto field = static_cast<std::int32_t>(v & 0xFFFu);
    return (field & 0x800) != 0 ? field - 0x1000 : field;
}
inline std::int32_t contour_x(std::uint32_t code) { return signed12(code); }
inline std::int32_t contour_y(std::uint32_t code) { return signed12(code >> 12); }
inline std::int32_t contour_dir(std::uint32_t code) { return static_cast<std::int32_t>((code >> 24) & 7u); }

// The contour buffer keeps one byte per traced point (the chain direction
// in bits 0..2, bit 3 set when the step moved) and the full code of every
// 64th point; a point's position is its checkpoint plus the moves since.
// A quarter of the memory of a code per point.
constexpr std::int32_t CONTOUR_CHECKPOINT_SPACING = 64;
constexpr std::int32_t CONTOUR_CHECKPOINTS = CONTOUR_CAPACITY / CONTOUR_CHECKPOINT_SPACING + 1;
constexpr std::size_t CONTOUR_BUFFER_WORDS =
    static_cast<std::size_t>(CONTOUR_CHECKPOINTS) + static_cast<std::size_t>(CONTOUR_CAPACITY) / 4 + 1;
constexpr std::uint8_t CONTOUR_STEP_MOVED = 8;

struct contour_store {
    std::uint32_t* checkpoints;
    std::uint8_t* steps;
    explicit contour_store(std::uint32_t* buffer)
        : checkpoints(buffer), steps(reinterpret_cast<std::uint8_t*>(buffer + CONTOUR_CHECKPOINTS)) {}
    // Records point k, reached from point k - 1 (or the start, k = 0).
    void put(std::int32_t k, std::int32_t x, std::int32_t y, std::int32_t dir, bool moved) const {
        steps[k] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(dir) & 7u) |
                                             (moved ? CONTOUR_STEP_MOVED : 0u));
        if (k % CONTOUR_CHECKPOINT_SPACING == 0)
            checkpoints[k / CONTOUR_CHECKPOINT_SPACING] = contour_code(x, y, 0);
    }
    std::int32_t dir(std::int32_t k) const { return steps[k] & 7; }
    // Moves (x, y) on by the step that reached point k.
    void advance(std::int32_t k, std::int32_t& x, std::int32_t& y) const {
        if ((steps[k] & CONTOUR_STEP_MOVED) == 0) return;
        x += CHAIN_DX[steps[k] & 7];
        y += CHAIN_DY[steps[k] & 7];
    }
    // The code of point k, rebuilt from its checkpoint.
    std::uint32_t code(std::int32_t k) const {
        const std::int32_t c = k / CONTOUR_CHECKPOINT_SPACING;
        const std::uint32_t base = checkpoints[c];
        std::int32_t x = contour_x(base), y = contour_y(base);
        for (std::int32_t j = c * CONTOUR_CHECKPOINT_SPACING + 1; j <= k; ++j) advance(j, x, y);
        return contour_code(x, y, dir(k));
    }
};

// The outline traced from (x0, y0), a left edge of a ridge entered moving
// right: every point marked MARK_OUTLINE and recorded in store.  length
// points are kept (an outline longer than the buffer keeps overwriting its
// last slot and is truncated, as is one that never closes); (x, y) is the
// last point reached.
struct traced_outline {
    std::int32_t length;
    std::int32_t x;
    std::int32_t y;
    bool truncated;
};
traced_outline trace_contour(const binary_image& image, std::int32_t x0, std::int32_t y0,
                             const contour_store& store);

// a - b folded into -3..4 (a reversal counts as +4).
std::int32_t turn_difference(std::int32_t a, std::int32_t b);

// Direction in radians, (-pi, pi], of the total-least-squares line through
// the n points (n = 18 or 36), oriented from the middle point to the last.
float line_direction(const std::uint32_t* codes, std::int32_t n);

// Whether the 18 points before centre and the 18 from centre on run back
// along each other (within 45 degrees for an ending, 60 for a bifurcation).
bool is_sharp_turn(const std::uint32_t* before, std::int32_t kind, const std::uint32_t* centre);

// Appends the minutia at centre when its turn is sharp; centre[-18..17]
// must be readable.
void emit_minutia(const std::uint32_t* centre, raw_minutia* raw, std::int32_t* count);

// Traces every ridge outline that meets the scanned rows 1, 5, 9, ... and
// appends the minutiae found (at most RAW_MINUTIA_CAPACITY).  codes is the
// contour buffer of CONTOUR_BUFFER_WORDS words.
void detect_minutiae(std::uint8_t** rows, std::int32_t width, std::int32_t height, raw_minutia* raw,
                     std::int32_t* count, std::uint32_t* codes);

}  // namespace qv
