// Sine and cosine in 16.16 fixed point, and the nearest-neighbour rotation
// of a byte image about its centre.  The card side aligns with the same
// integer arithmetic, so every product and shift below is part of the
// result.
#include "verify/fixed_point_rotation.h"

#include <cstring>

namespace qv {

// Rounded down, not to nearest: the tables of both sides must agree.
const std::uint16_t quarter_sine_table[QUARTER_SINE_ENTRIES] = {
    0,     1608,  3215,  4821,  6423,  8022,  9616,  11204, 12785, 14359, 15923, 17479, 19024,
    20557, 22078, 23586, 25079, 26557, 28020, 29465, 30893, 32302, 33692, 35061, 36409, 37736,
    39039, 40319, 41575, 42806, 44011, 45189, 46340, 47464, 48558, 49624, 50660, 51665, 52639,
    53581, 54491, 55368, 56212, 57022, 57797, 58538, 59243, 59913, 60547, 61144, 61705, 62228,
    62714, 63162, 63571, 63943, 64276, 64571, 64826, 65043, 65220, 65358, 65457, 65516, 65535,
};

std::int32_t sine_q16(std::uint8_t angle) {
    const std::uint32_t k = angle % 64u;
    switch (angle / 64u) {
        case 0: return quarter_sine_table[k];
        case 1: return quarter_sine_table[64 - k];
        case 2: return -static_cast<std::int32_t>(quarter_sine_table[k]);
        default: return -static_cast<std::int32_t>(quarter_sine_table[64 - k]);
    }
}

std::int32_t cosine_q16(std::uint8_t angle) {
    return -sine_q16(static_cast<std::uint8_t>(angle - 64u));
}

namespace {

// The rotation is defined on signed 32-bit integers that wrap around; the
// same bit patterns come out of unsigned arithmetic, which has no undefined
// overflow.  Shifting a signed value right is an arithmetic shift there.
std::uint32_t as_word(std::int32_t v) { return static_cast<std::uint32_t>(v); }

std::uint32_t arithmetic_half(std::uint32_t v) { return (v >> 1) | (v & 0x80000000u); }

}  // namespace

void rotate_nearest(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t width,
                    std::uint32_t height, std::uint8_t angle) {
    const std::uint32_t w = width & 0xFFFFu;
    const std::uint32_t h = height & 0xFFFFu;
    const std::size_t area = static_cast<std::size_t>(w) * h;
    if (angle == 0) {
        std::memcpy(destination, source, area);
        return;
    }
    std::memset(destination, 255, area);
    const std::uint32_t s = as_word(sine_q16(angle));
    const std::uint32_t c = as_word(cosine_q16(angle));
    const std::uint32_t minus_s = 0u - s;

    const std::uint32_t f0 = h * 32768u - arithmetic_half(h * c) - arithmetic_half(w * s) + 32768u;
    const std::uint32_t g0 =
        w * 32768u - arithmetic_half(h * minus_s) - arithmetic_half(w * c) + 32768u;

    std::uint8_t* out = destination;
    for (std::uint32_t j = 0; j < h; ++j) {
        std::uint32_t y_fixed = f0 + j * c;
        std::uint32_t x_fixed = g0 - j * s;
        for (std::uint32_t i = 0; i < w; ++i, ++out) {
            // A negative position shows up as a large column or row after
            // the logical shift and so falls outside like any other.
            const std::uint32_t x = x_fixed >> 16;
            const std::uint32_t y = y_fixed >> 16;
            if (x < w && y < h) *out = source[static_cast<std::size_t>(y) * w + x];
            y_fixed += s;
            x_fixed += c;
        }
    }
}

rotation_steps_q16 rotation_for(std::uint32_t width, std::uint32_t height, std::uint8_t angle) {
    rotation_steps_q16 r{};
    r.width = width & 0xFFFFu;
    r.height = height & 0xFFFFu;
    r.identity = angle == 0;
    if (r.identity) return r;
    r.sine = as_word(sine_q16(angle));
    r.cosine = as_word(cosine_q16(angle));
    const std::uint32_t minus_s = 0u - r.sine;
    r.f0 = r.height * 32768u - arithmetic_half(r.height * r.cosine) - arithmetic_half(r.width * r.sine) + 32768u;
    r.g0 = r.width * 32768u - arithmetic_half(r.height * minus_s) - arithmetic_half(r.width * r.cosine) + 32768u;
    return r;
}

namespace {

// The rotation's numbers are copied into locals: the byte stores could
// otherwise alias them and force a reload at every sample.
template <typename Sample>
void rotate_even_samples(const rotation_steps_q16& r, Sample at, std::uint8_t* out) {
    const std::uint32_t width = r.width, height = r.height;
    const std::uint32_t half_w = (width + 1) / 2;
    if (r.identity) {
        for (std::uint32_t j = 0; j < height; j += 2)
            for (std::uint32_t i = 0; i < width; i += 2) *out++ = at(i, j);
        return;
    }
    // Column i of row j is reached from the row start by i steps of
    // (cosine, sine); every second one here.
    const std::uint32_t s2 = 2u * r.sine, c2 = 2u * r.cosine;
    const std::uint32_t f0 = r.f0, g0 = r.g0, sine = r.sine, cosine = r.cosine;
    for (std::uint32_t j = 0; j < height; j += 2) {
        std::uint32_t y_fixed = f0 + j * cosine;
        std::uint32_t x_fixed = g0 - j * sine;
        for (std::uint32_t i = 0; i < half_w; ++i, ++out) {
            const std::uint32_t x = x_fixed >> 16;
            const std::uint32_t y = y_fixed >> 16;
            *out = x < width && y < height ? at(x, y) : 255;
            y_fixed += s2;
            x_fixed += c2;
        }
    }
}

}  // namespace

void rotate_nearest_even(const padded_view& source, std::uint32_t width, std::uint32_t height, std::uint8_t angle,
                         std::uint8_t* destination) {
    const rotation_steps_q16 r = rotation_for(width, height, angle);
    // A view that lies wholly inside its image is a plain window.
    const bool inside = source.left >= 0 && source.top >= 0 &&
                        source.left + r.width <= source.image_width && source.top + r.height <= source.image_height;
    if (!inside) {
        const padded_view view = source;
        rotate_even_samples(r, [view](std::uint32_t x, std::uint32_t y) { return view.at(x, y); }, destination);
        return;
    }
    const std::uint8_t* window = source.image + static_cast<std::size_t>(source.top) * source.image_width +
                                 static_cast<std::size_t>(source.left);
    const std::size_t stride = source.image_width;
    rotate_even_samples(
        r, [window, stride](std::uint32_t x, std::uint32_t y) { return window[static_cast<std::size_t>(y) * stride + x]; },
        destination);
}

}  // namespace qv
