// Sine and cosine in 16.16 fixed point, and the nearest-neighbour rotation
// of a byte image about its centre.  The card side aligns with the same
// integer arithmetic, so every product and shift below is part of the
// result.
#include "verify/fixed_point_rotation.h"

#include <cstring>

#include "common/bit_kernels.h"
#include "kernels/kernels.h"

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

// Below this side every position of the rotation, taken as a signed
// number, is exact in 32 bits: along a row the positions then move in a
// straight line, so the samples that fall inside are one run.
constexpr std::uint32_t STRAIGHT_SIDE_LIMIT = 4096;

// Row j of the even samples.  The rotation's numbers are copied into
// locals: the byte stores could otherwise alias them and force a reload at
// every sample.
template <typename Sample>
void rotate_even_row(const rotation_steps_q16& r, Sample at, std::uint32_t j, std::uint8_t* out) {
    const std::uint32_t width = r.width, height = r.height;
    const std::uint32_t half_w = (width + 1) / 2;
    if (r.identity) {
        for (std::uint32_t n = 0; n < half_w; ++n) out[n] = at(2 * n, j);
        return;
    }
    // Column i of row j is reached from the row start by i steps of
    // (cosine, sine); every second one here.
    const std::uint32_t s2 = 2u * r.sine, c2 = 2u * r.cosine;
    const std::uint32_t y0 = r.f0 + j * r.cosine, x0 = r.g0 - j * r.sine;
    auto inside = [=](std::uint32_t n) { return (x0 + n * c2) >> 16 < width && (y0 + n * s2) >> 16 < height; };
    std::uint32_t first = 0, end = half_w;
    if (width <= STRAIGHT_SIDE_LIMIT && height <= STRAIGHT_SIDE_LIMIT) {
        // The run of inside samples needs no test per sample; the fill
        // before and after it is found from both ends.
        while (first < end && !inside(first)) out[first++] = 255;
        while (end > first && !inside(end - 1)) out[--end] = 255;
        std::uint32_t x_fixed = x0 + first * c2, y_fixed = y0 + first * s2;
        for (std::uint32_t n = first; n < end; ++n) {
            out[n] = at(x_fixed >> 16, y_fixed >> 16);
            y_fixed += s2;
            x_fixed += c2;
        }
        return;
    }
    for (std::uint32_t n = 0; n < half_w; ++n) out[n] = inside(n) ? at((x0 + n * c2) >> 16, (y0 + n * s2) >> 16) : 255;
}

template <typename Row>
void with_even_rows(const padded_view& source, const rotation_steps_q16& r, Row row) {
    // A view that lies wholly inside its image is a plain window.
    const bool inside = source.left >= 0 && source.top >= 0 &&
                        source.left + r.width <= source.image_width && source.top + r.height <= source.image_height;
    if (!inside) {
        const padded_view view = source;
        row([view](std::uint32_t x, std::uint32_t y) { return view.at(x, y); });
        return;
    }
    const std::uint8_t* window = source.image + static_cast<std::size_t>(source.top) * source.image_width +
                                 static_cast<std::size_t>(source.left);
    const std::size_t stride = source.image_width;
    row([window, stride](std::uint32_t x, std::uint32_t y) { return window[static_cast<std::size_t>(y) * stride + x]; });
}

// What a turn of a view can read: the view's image, addressed from the
// view's corner, and the rectangle of the view's places that lie on the
// image (every other place reads 255).
struct readable_window {
    turned_row row;  // base, extent, stride and origin
    std::uint32_t x_low, x_span, y_low, y_span;
};

std::uint32_t clamped(std::int64_t v, std::uint32_t high) {
    return v < 0 ? 0u : v > high ? high : static_cast<std::uint32_t>(v);
}

// False when the image is too large for 32-bit offsets.
bool readable_window_of(const padded_view& source, const rotation_steps_q16& r, readable_window* w) {
    const std::uint64_t area = std::uint64_t{source.image_width} * source.image_height;
    if (area >= 0x80000000u) return false;
    w->row = turned_row{};
    w->row.base = source.image;
    w->row.extent = static_cast<std::uint32_t>(area);
    w->row.stride = source.image_width;
    // Modulo 2^32, as the sample offsets are taken.
    w->row.origin = static_cast<std::uint32_t>(source.top) * source.image_width + static_cast<std::uint32_t>(source.left);
    const std::int64_t width = source.image_width, height = source.image_height;
    w->x_low = clamped(-source.left, r.width);
    w->x_span = clamped(width - source.left, r.width) - w->x_low;
    w->y_low = clamped(-source.top, r.height);
    w->y_span = clamped(height - source.top, r.height) - w->y_low;
    return true;
}

std::int64_t floor_divide(std::int64_t a, std::int64_t b) {  // b > 0
    return a >= 0 ? a / b : -((b - 1 - a) / b);
}

// Narrows [*first, *end) to the n with low <= start + n step < high, or
// to [0, 0) when there are none.  The positions are exact numbers here, so
// the n form one interval.
void keep_between(std::int64_t start, std::int64_t step, std::int64_t low, std::int64_t high, std::int64_t* first,
                  std::int64_t* end) {
    std::int64_t from = 0, to = 0;
    if (step == 0) {
        from = *first;
        to = start >= low && start < high ? *end : *first;
    } else if (step > 0) {
        from = floor_divide(low - start + step - 1, step);
        to = floor_divide(high - 1 - start, step) + 1;
    } else {
        from = floor_divide(start - high, -step) + 1;
        to = floor_divide(start - low, -step) + 1;
    }
    *first = from > *first ? from : *first;
    *end = to < *end ? to : *end;
    if (*end <= *first) *first = *end = 0;  // none: the fill is the whole row
}

// The 16.16 position of a straight row as the exact signed number.
std::int64_t exact_position(std::uint32_t v) { return static_cast<std::int32_t>(v); }

// Row j of the even samples of a side up to the straight limit: the run
// that lies on the image, found from the row's two straight lines, goes
// to the kernel, and 255 fills the rest.
void rotate_even_row_straight(const kernel_table& k, const rotation_steps_q16& r, const readable_window& w,
                              std::uint32_t j, std::uint8_t* out) {
    const std::uint32_t half_w = (r.width + 1) / 2;
    // The identity is the turn with sine 0 and cosine 1 about the corner.
    const std::uint32_t sine = r.identity ? 0u : r.sine, cosine = r.identity ? 65536u : r.cosine;
    const std::uint32_t f0 = r.identity ? 0u : r.f0, g0 = r.identity ? 0u : r.g0;
    const std::uint32_t s2 = 2u * sine, c2 = 2u * cosine;
    const std::uint32_t y0 = f0 + j * cosine, x0 = g0 - j * sine;
    // Sample n lies on the image when its column (x0 + n c2) >> 16 is in
    // [x_low, x_low + x_span) and its row likewise.  A negative position
    // is outside either way, as a large unsigned column or as one below 0.
    std::int64_t lo = 0, hi = half_w;
    keep_between(exact_position(x0), exact_position(c2), std::int64_t{w.x_low} << 16,
                 std::int64_t{w.x_low + w.x_span} << 16, &lo, &hi);
    keep_between(exact_position(y0), exact_position(s2), std::int64_t{w.y_low} << 16,
                 std::int64_t{w.y_low + w.y_span} << 16, &lo, &hi);
    const auto first = static_cast<std::uint32_t>(lo), end = static_cast<std::uint32_t>(hi);
    std::memset(out, 255, first);
    std::memset(out + end, 255, half_w - end);
    turned_row row = w.row;
    row.x = x0 + first * c2;
    row.y = y0 + first * s2;
    row.x_step = c2;
    row.y_step = s2;
    k.turned_samples(row, end - first, out + first);
}

// Calls use(even_row) with a function that writes row j of the even
// samples: the straight form where it holds, else the general one.
template <typename Use>
void with_even_row_writer(const padded_view& source, const rotation_steps_q16& r, Use use) {
    readable_window w;
    if (r.width <= STRAIGHT_SIDE_LIMIT && r.height <= STRAIGHT_SIDE_LIMIT && readable_window_of(source, r, &w)) {
        const kernel_table& k = kernels();
        use([&](std::uint32_t j, std::uint8_t* out) { rotate_even_row_straight(k, r, w, j, out); });
        return;
    }
    with_even_rows(source, r, [&](auto at) {
        use([&](std::uint32_t j, std::uint8_t* out) { rotate_even_row(r, at, j, out); });
    });
}

}  // namespace

void rotate_nearest_even(const padded_view& source, std::uint32_t width, std::uint32_t height, std::uint8_t angle,
                         std::uint8_t* destination) {
    const rotation_steps_q16 r = rotation_for(width, height, angle);
    const std::uint32_t half_w = (r.width + 1) / 2;
    with_even_row_writer(source, r, [&](auto even_row) {
        for (std::uint32_t j = 0; j < r.height; j += 2) even_row(j, destination + static_cast<std::size_t>(j / 2) * half_w);
    });
}

void rotate_and_pack_half_resolution(const padded_view& source, std::uint32_t side, std::uint8_t angle,
                                     std::uint8_t* packed) {
    const rotation_steps_q16 r = rotation_for(side, side, angle);
    const std::uint32_t row_bytes = r.width / 16;
    with_even_row_writer(source, r, [&](auto even_row) {
        std::uint8_t even[STRAIGHT_SIDE_LIMIT / 2];
        for (std::uint32_t j = 0; j + 1 < r.height; j += 2) {
            even_row(j, even);
            std::uint8_t* out = packed + static_cast<std::size_t>(j / 2) * row_bytes;
            for (std::uint32_t k = 0; k < row_bytes; ++k) out[k] = pack_eight_samples(even + 8 * k);
        }
    });
}

}  // namespace qv
