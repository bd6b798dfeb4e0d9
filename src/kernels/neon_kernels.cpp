// NEON variants for 64-bit ARM: 16 bytes, 8 filter responses or 4 32-bit
// lanes at a time.  AArch64 always has NEON, so this file needs no target
// flag of its own; on every other processor family it builds to a null
// table.  Integer arithmetic only, but for the one division that
// direction_codes makes exact through single precision, as the x86
// variants do.
#include "kernels/kernel_variants.h"

#if defined(QV_NEON_KERNELS)
#include <arm_neon.h>

#include "kernels/ridge_filter_tables.h"
#include "kernels/fft32_transform.h"

namespace qv {
namespace {

const kernel_table& reference() { return *scalar_kernel_table(); }

void max5_step2(const std::uint8_t* f, std::uint32_t count, std::uint8_t* out) {
    std::uint32_t c = 0;
    for (; c + 16 <= count; c += 16) {
        uint8x16_t m = vmaxq_u8(vld1q_u8(f + c), vld1q_u8(f + c + 2));
        m = vmaxq_u8(m, vld1q_u8(f + c + 4));
        m = vmaxq_u8(m, vld1q_u8(f + c + 6));
        m = vmaxq_u8(m, vld1q_u8(f + c + 8));
        vst1q_u8(out + c, m);
    }
    reference().max5_step2(f + c, count - c, out + c);
}

std::uint32_t texture_row(const std::uint8_t* pixels, const std::uint8_t* const* near, std::uint32_t n,
                          std::uint32_t count, std::uint32_t* column_sums) {
    std::uint32_t row_sum = 0;
    std::uint32_t c = 0;
    for (; c + 16 <= count; c += 16) {
        const uint8x16_t v = vld1q_u8(pixels + c);
        uint8x16_t m = v;
        for (std::uint32_t k = 0; k < n; ++k) m = vmaxq_u8(m, vld1q_u8(near[k] + c));
        const uint8x16_t t = vmvnq_u8(vsubq_u8(m, v));  // 255 - (m - v)
        row_sum += vaddlvq_u8(t);
        if (column_sums != nullptr) {
            const uint16x8_t low = vmovl_u8(vget_low_u8(t)), high = vmovl_high_u8(t);
            std::uint32_t* s = column_sums + c;
            vst1q_u32(s, vaddw_u16(vld1q_u32(s), vget_low_u16(low)));
            vst1q_u32(s + 4, vaddw_high_u16(vld1q_u32(s + 4), low));
            vst1q_u32(s + 8, vaddw_u16(vld1q_u32(s + 8), vget_low_u16(high)));
            vst1q_u32(s + 12, vaddw_high_u16(vld1q_u32(s + 12), high));
        }
    }
    const std::uint8_t* rest[5];
    for (std::uint32_t k = 0; k < n; ++k) rest[k] = near[k] + c;
    return row_sum + reference().texture_row(pixels + c, rest, n, count - c,
                                             column_sums != nullptr ? column_sums + c : nullptr);
}

// Ridge bytes of the 16 pixels x .. x + 15 of direction CODE, a
// point-symmetric kernel whose folded taps are constants (a loop of fixed
// length over them, which the compiler unrolls): pixel pairs summed in 16
// bits (at most 510), products accumulated in four 32-bit quarters.
template <std::int32_t CODE>
void ridge16(const std::uint8_t* const* rows, std::int32_t x, std::uint8_t* out) {
    constexpr const ridge_folded_kernel& F = RIDGE_FOLDED[CODE];
    constexpr std::int32_t last = RIDGE_KERNEL_SIZE - 1;
    const uint8x16_t middle = vld1q_u8(rows[RIDGE_KERNEL_HALF] + x);
    const int16x8_t m_low = vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(middle)));
    const int16x8_t m_high = vreinterpretq_s16_u16(vmovl_high_u8(middle));
    int32x4_t a0 = vmull_n_s16(vget_low_s16(m_low), F.centre);
    int32x4_t a1 = vmull_high_n_s16(m_low, F.centre);
    int32x4_t a2 = vmull_n_s16(vget_low_s16(m_high), F.centre);
    int32x4_t a3 = vmull_high_n_s16(m_high, F.centre);
    for (std::int32_t t = 0; t < F.count; ++t) {
        const std::int32_t r = F.row[t], c = F.column[t];
        const uint8x16_t p = vld1q_u8(rows[r] + x + c - RIDGE_KERNEL_HALF);
        const uint8x16_t q = vld1q_u8(rows[last - r] + x + RIDGE_KERNEL_HALF - c);
        const int16x8_t low = vreinterpretq_s16_u16(vaddl_u8(vget_low_u8(p), vget_low_u8(q)));
        const int16x8_t high = vreinterpretq_s16_u16(vaddl_high_u8(p, q));
        const std::int16_t w = F.weight[t];
        a0 = vmlal_n_s16(a0, vget_low_s16(low), w);
        a1 = vmlal_high_n_s16(a1, low, w);
        a2 = vmlal_n_s16(a2, vget_low_s16(high), w);
        a3 = vmlal_high_n_s16(a3, high, w);
    }
    const int32x4_t threshold = vdupq_n_s32(RIDGE_THRESHOLDS[CODE]);
    const uint16x8_t low = vcombine_u16(vmovn_u32(vcgtq_s32(a0, threshold)), vmovn_u32(vcgtq_s32(a1, threshold)));
    const uint16x8_t high = vcombine_u16(vmovn_u32(vcgtq_s32(a2, threshold)), vmovn_u32(vcgtq_s32(a3, threshold)));
    vst1q_u8(out, vcombine_u8(vmovn_u16(low), vmovn_u16(high)));
}

template <std::int32_t CODE>
void ridge_span_of(const std::uint8_t* const* rows, std::int32_t x, std::int32_t count, std::uint8_t* out) {
    if constexpr (!RIDGE_FOLDED[CODE].symmetric) {
        reference().ridge_span(rows, x, count, CODE, out);
    } else {
        if (count < 16) {
            reference().ridge_span(rows, x, count, CODE, out);
            return;
        }
        // The last group overlaps the one before it rather than leaving a tail.
        for (std::int32_t i = 0;; i += 16) {
            if (i + 16 > count) i = count - 16;
            ridge16<CODE>(rows, x + i, out + i);
            if (i + 16 == count) break;
        }
    }
}

void ridge_span(const std::uint8_t* const* rows, std::int32_t x, std::int32_t count, std::int32_t code,
                std::uint8_t* out) {
    switch (code) {
        case 0: return ridge_span_of<0>(rows, x, count, out);
        case 1: return ridge_span_of<1>(rows, x, count, out);
        case 2: return ridge_span_of<2>(rows, x, count, out);
        case 3: return ridge_span_of<3>(rows, x, count, out);
        case 4: return ridge_span_of<4>(rows, x, count, out);
        case 5: return ridge_span_of<5>(rows, x, count, out);
        case 6: return ridge_span_of<6>(rows, x, count, out);
        default: return ridge_span_of<7>(rows, x, count, out);
    }
}

// Eight placements at a time by the byte bit count, summed per byte over
// the rows (at most 24 x 8) and then pairwise per 32-bit lane.  A row whose
// width is no multiple of eight ends with its last eight placements,
// counted again where they overlap.
void tile_mismatches(const std::uint32_t* const* rows, std::uint32_t row_count, const std::uint32_t* tile_rows,
                     std::uint32_t columns, std::uint16_t* out) {
    if (columns < 8) {
        reference().tile_mismatches(rows, row_count, tile_rows, columns, out);
        return;
    }
    for (std::uint32_t next = 0; next < columns; next += 8) {
        const std::uint32_t c = next + 8 <= columns ? next : columns - 8;
        uint8x16_t low = vdupq_n_u8(0), high = vdupq_n_u8(0);
        for (std::uint32_t k = 0; k < row_count; ++k) {
            const uint32x4_t tile = vdupq_n_u32(tile_rows[k]);
            low = vaddq_u8(low, vcntq_u8(vreinterpretq_u8_u32(veorq_u32(vld1q_u32(rows[k] + c), tile))));
            high = vaddq_u8(high, vcntq_u8(vreinterpretq_u8_u32(veorq_u32(vld1q_u32(rows[k] + c + 4), tile))));
        }
        const uint32x4_t l = vpaddlq_u16(vpaddlq_u8(low)), h = vpaddlq_u16(vpaddlq_u8(high));
        vst1q_u16(out + c, vcombine_u16(vmovn_u32(l), vmovn_u32(h)));
    }
}

// Eight pixels at a time: sums in 16 bits (at most 1530), squares in
// 32-bit halves.  sum * sum / 6 is exact through single precision, as
// sum * sum < 2^22 and no quotient lies within rounding of the next whole
// number.
void direction_codes(const std::uint8_t* centre, const std::ptrdiff_t* offsets, std::uint32_t count,
                     std::uint32_t clear_spread, std::uint8_t* out) {
    const float32x4_t six = vdupq_n_f32(6.0f);
    const uint32x4_t spread = vdupq_n_u32(clear_spread), one = vdupq_n_u32(1);
    std::uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint32x4_t smallest[2], largest[2], direction[2];
        for (std::uint32_t d = 0; d < 8; ++d) {
            uint16x8_t sum = vdupq_n_u16(0);
            uint32x4_t squares[2] = {vdupq_n_u32(0), vdupq_n_u32(0)};
            for (std::uint32_t k = 6 * d; k < 6 * d + 6; ++k) {
                const uint16x8_t v = vmovl_u8(vld1_u8(centre + i + offsets[k]));
                sum = vaddq_u16(sum, v);
                squares[0] = vmlal_u16(squares[0], vget_low_u16(v), vget_low_u16(v));
                squares[1] = vmlal_high_u16(squares[1], v, v);
            }
            const uint32x4_t sum_squared[2] = {vmull_u16(vget_low_u16(sum), vget_low_u16(sum)),
                                               vmull_high_u16(sum, sum)};
            for (int h = 0; h < 2; ++h) {
                const uint32x4_t sixth = vcvtq_u32_f32(vdivq_f32(vcvtq_f32_u32(sum_squared[h]), six));
                const uint32x4_t variance = vsubq_u32(squares[h], sixth);
                if (d == 0) {
                    smallest[h] = largest[h] = variance;
                    direction[h] = vdupq_n_u32(0);
                    continue;
                }
                const uint32x4_t less = vcltq_u32(variance, smallest[h]);
                smallest[h] = vbslq_u32(less, variance, smallest[h]);
                direction[h] = vbslq_u32(less, vdupq_n_u32(d), direction[h]);
                largest[h] = vmaxq_u32(largest[h], variance);
            }
        }
        uint16x4_t codes[2];
        for (int h = 0; h < 2; ++h) {
            const uint32x4_t clear = vcltq_u32(vsubq_u32(largest[h], smallest[h]), spread);
            codes[h] = vmovn_u32(vbicq_u32(vaddq_u32(direction[h], one), clear));
        }
        vst1_u8(out + i, vmovn_u16(vcombine_u16(codes[0], codes[1])));
    }
    reference().direction_codes(centre + i, offsets, count - i, clear_spread, out + i);
}

int32x4_t quarter(uint8x8_t eight, bool high) {
    const uint16x8_t wide = vmovl_u8(eight);
    return vreinterpretq_s32_u32(high ? vmovl_high_u16(wide) : vmovl_u16(vget_low_u16(wide)));
}

void add_count(std::int32_t* sums, int32x4_t v) {
    // A lane of all ones (v != 0) subtracted adds one.
    vst1q_s32(sums, vsubq_s32(vld1q_s32(sums), vreinterpretq_s32_u32(vtstq_s32(v, v))));
}

void add_magnitude(std::int32_t* sums, int32x4_t v) { vst1q_s32(sums, vaddq_s32(vld1q_s32(sums), vabsq_s32(v))); }

// Eight pixels at a time, in two groups of four 32-bit lanes.
void gradient_row(const std::uint8_t* p, const std::uint8_t* q, std::uint32_t first, std::uint32_t count,
                  std::int32_t* sums, std::size_t stride) {
    std::uint32_t x = first;
    for (; x + 8 <= first + count; x += 8) {
        const uint8x8_t q0 = vld1_u8(q + x), q1 = vld1_u8(q + x + 1), qm = vld1_u8(q + x - 1);
        const uint8x8_t p0 = vld1_u8(p + x), p1 = vld1_u8(p + x + 1);
        for (int h = 0; h < 2; ++h) {
            const int32x4_t a = quarter(q0, h == 1), b = quarter(q1, h == 1);
            const int32x4_t d = vsubq_s32(a, quarter(qm, h == 1));
            const int32x4_t t = vaddq_s32(vmulq_n_s32(vaddq_s32(quarter(p0, h == 1), quarter(p1, h == 1)), 433),
                                          vmulq_n_s32(vaddq_s32(a, b), 67));
            const int32x4_t v = vsubq_s32(vmulq_n_s32(a, 1000), t);
            const int32x4_t u = vsubq_s32(vmulq_n_s32(b, 1000), t);
            const std::size_t at = x + 4 * static_cast<std::size_t>(h);
            add_count(sums + at, d);
            add_magnitude(sums + stride + at, d);
            vst1q_s32(sums + 2 * stride + at, vaddq_s32(vld1q_s32(sums + 2 * stride + at), a));
            add_count(sums + 3 * stride + at, v);
            add_magnitude(sums + 4 * stride + at, v);
            add_count(sums + 5 * stride + at, u);
            add_magnitude(sums + 6 * stride + at, u);
        }
    }
    reference().gradient_row(p, q, x, first + count - x, sums, stride);
}

// floor(n / 5) for n <= 1277 as the high half of n x 13108, eight at a time.
uint8x8_t fifths(uint16x8_t n) {
    const uint16x4_t low = vshrn_n_u32(vmull_n_u16(vget_low_u16(n), 13108), 16);
    const uint16x4_t high = vshrn_n_u32(vmull_high_n_u16(n, 13108), 16);
    return vmovn_u16(vcombine_u16(low, high));
}

void mean5_row(const std::uint8_t* a, std::uint32_t count, std::uint8_t* out) {
    std::uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint16x8_t s = vaddl_u8(vld1_u8(a + i), vld1_u8(a + i + 1));
        s = vaddq_u16(s, vaddl_u8(vld1_u8(a + i + 2), vld1_u8(a + i + 3)));
        s = vaddw_u8(vaddq_u16(s, vdupq_n_u16(2)), vld1_u8(a + i + 4));
        vst1_u8(out + i, fifths(s));
    }
    reference().mean5_row(a + i, count - i, out + i);
}

void mean5_column_step(std::uint16_t* sums, const std::uint8_t* incoming, const std::uint8_t* outgoing,
                       std::uint32_t count, std::uint8_t* means) {
    std::uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint16x8_t s = vld1q_u16(sums + i);
        if (incoming != nullptr) {
            s = vaddw_u8(s, vld1_u8(incoming + i));
            if (outgoing != nullptr) s = vsubw_u8(s, vld1_u8(outgoing + i));
            vst1q_u16(sums + i, s);
        }
        vst1_u8(means + i, fifths(vaddq_u16(s, vdupq_n_u16(2))));
    }
    reference().mean5_column_step(sums + i, incoming != nullptr ? incoming + i : nullptr,
                                  outgoing != nullptr ? outgoing + i : nullptr, count - i, means + i);
}

// Eight transforms as two groups of four 32-bit lanes.  Within the safe
// input range no sum or product leaves 32 bits, so the 64-bit products and
// floor shifts of the reference are these 32-bit ones.
void fft32_eight(std::int32_t* re, std::int32_t* im) {
    int stage = 0;
    for (int n = 2; n <= FFT32_POINTS; n *= 2, ++stage) {
        const int half = n / 2;
        const int step = FFT32_POINTS / n;
        const int32x4_t shift = vdupq_n_s32(-FFT32_STAGE_SHIFT[stage]);  // negative: arithmetic right shift
        for (int k = 0; k < half; ++k) {
            const std::int32_t c = FFT32_COS[k * step], s = FFT32_SIN[k * step];
            for (int j = 0; j < FFT32_POINTS; j += n)
                for (int g = 0; g < 8; g += 4) {
                    std::int32_t* ar = re + 8 * (j + k) + g;
                    std::int32_t* ai = im + 8 * (j + k) + g;
                    std::int32_t* br = re + 8 * (j + k + half) + g;
                    std::int32_t* bi = im + 8 * (j + k + half) + g;
                    const int32x4_t b_re = vld1q_s32(br), b_im = vld1q_s32(bi);
                    const int32x4_t a_re = vld1q_s32(ar), a_im = vld1q_s32(ai);
                    const int32x4_t t_re = vshrq_n_s32(vaddq_s32(vmulq_n_s32(b_re, c), vmulq_n_s32(b_im, s)), 10);
                    const int32x4_t t_im = vshrq_n_s32(vsubq_s32(vmulq_n_s32(b_im, c), vmulq_n_s32(b_re, s)), 10);
                    vst1q_s32(ar, vshlq_s32(vaddq_s32(a_re, t_re), shift));
                    vst1q_s32(ai, vshlq_s32(vaddq_s32(a_im, t_im), shift));
                    vst1q_s32(br, vshlq_s32(vsubq_s32(a_re, t_re), shift));
                    vst1q_s32(bi, vshlq_s32(vsubq_s32(a_im, t_im), shift));
                }
        }
    }
}

std::int32_t rising_edge(const std::uint8_t* row, std::int32_t from, std::int32_t to) {
    std::int32_t x = from;
    for (; x + 16 <= to; x += 16) {
        const uint8x16_t here = vceqq_u8(vld1q_u8(row + x), vdupq_n_u8(255));
        const uint8x16_t before = vceqzq_u8(vld1q_u8(row + x - 1));
        if (vmaxvq_u8(vandq_u8(here, before)) != 0) return reference().rising_edge(row, x, x + 16);
    }
    return reference().rising_edge(row, x, to);
}

// The least of eight values by one across-vector minimum; its first place
// is looked up only when it beats the least so far.
std::uint16_t first_minimum(const std::uint16_t* values, std::uint32_t count, std::uint32_t* index) {
    std::uint32_t least = 0x10000u, at = 0, i = 0;
    for (; i + 8 <= count; i += 8) {
        const std::uint32_t m = vminvq_u16(vld1q_u16(values + i));
        if (m < least) {
            least = m;
            for (std::uint32_t j = i;; ++j)
                if (values[j] == m) {
                    at = j;
                    break;
                }
        }
    }
    for (; i < count; ++i)
        if (values[i] < least) {
            least = values[i];
            at = i;
        }
    *index = at;
    return static_cast<std::uint16_t>(least);
}

// NEON has no gather: the offsets of four samples are worked out in lanes
// and each byte is read on its own.
void turned_samples(const turned_row& row, std::uint32_t count, std::uint8_t* out) {
    const std::uint32_t lane_steps[4] = {0, 1, 2, 3};
    const uint32x4_t lanes = vld1q_u32(lane_steps);
    uint32x4_t x = vmlaq_n_u32(vdupq_n_u32(row.x), lanes, row.x_step);
    uint32x4_t y = vmlaq_n_u32(vdupq_n_u32(row.y), lanes, row.y_step);
    const uint32x4_t x_four = vdupq_n_u32(4u * row.x_step), y_four = vdupq_n_u32(4u * row.y_step);
    const uint32x4_t origin = vdupq_n_u32(row.origin);
    const std::uint8_t* const base = row.base;
    std::uint32_t n = 0;
    for (; n + 4 <= count; n += 4) {
        const uint32x4_t at = vaddq_u32(vmlaq_n_u32(origin, vshrq_n_u32(y, 16), row.stride), vshrq_n_u32(x, 16));
        out[n] = base[vgetq_lane_u32(at, 0)];
        out[n + 1] = base[vgetq_lane_u32(at, 1)];
        out[n + 2] = base[vgetq_lane_u32(at, 2)];
        out[n + 3] = base[vgetq_lane_u32(at, 3)];
        x = vaddq_u32(x, x_four);
        y = vaddq_u32(y, y_four);
    }
    turned_row rest = row;
    rest.x = row.x + n * row.x_step;
    rest.y = row.y + n * row.y_step;
    reference().turned_samples(rest, count - n, out + n);
}

// A group's eight windows are one word shifted eight ways (a negative
// shift count shifts right).
void byte_windows(const std::uint8_t* row, std::uint32_t groups, std::uint32_t* out) {
    const std::int32_t first_shifts[4] = {-8, -7, -6, -5}, last_shifts[4] = {-4, -3, -2, -1};
    const int32x4_t first = vld1q_s32(first_shifts), last = vld1q_s32(last_shifts);
    const uint32x4_t low24 = vdupq_n_u32(0xFFFFFFu);
    for (std::uint32_t k = 0; k < groups; ++k, out += 8) {
        const std::uint32_t word = std::uint32_t{row[k]} << 24 | std::uint32_t{row[k + 1]} << 16 |
                                   std::uint32_t{row[k + 2]} << 8 | row[k + 3];
        const uint32x4_t w = vdupq_n_u32(word);
        vst1q_u32(out, vandq_u32(vshlq_u32(w, first), low24));
        vst1q_u32(out + 4, vandq_u32(vshlq_u32(w, last), low24));
    }
}

const kernel_table NEON = {"neon",          max5_step2,   texture_row, ridge_span,        tile_mismatches,
                           direction_codes, gradient_row, mean5_row,   mean5_column_step, fft32_eight,
                           rising_edge,     first_minimum,
                           turned_samples,  byte_windows};

}  // namespace

const kernel_table* neon_kernel_table() { return &NEON; }

}  // namespace qv

#else

namespace qv {
const kernel_table* neon_kernel_table() { return nullptr; }
}  // namespace qv

#endif
