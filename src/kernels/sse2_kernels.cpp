// SSE2 variants: 16 bytes or 8 filter responses at a time.  Integer
// arithmetic only, so the bytes are those of the scalar reference.  The
// WebAssembly build compiles the same intrinsics to WebAssembly SIMD.
#include "kernels/kernel_variants.h"

#if defined(QV_X86_KERNELS) || defined(QV_WASM_SIMD_KERNELS)
#include <emmintrin.h>

#include <cstring>
#include <utility>

#include "kernels/ridge_filter_tables.h"

namespace qv {
namespace {

// The load is unaligned because callers pass addresses such as f + c + 2 and row + x - 1, which
// cannot all be multiples of 16.
__m128i load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Output c is the largest of f[c], f[c + 2], f[c + 4], f[c + 6] and f[c + 8], so f must be
// readable for 8 bytes past its first count. The vector loop reads no further: its last load ends
// at f[c + 23], and c + 16 <= count.
void max5_step2(const std::uint8_t* f, std::uint32_t count, std::uint8_t* out) {
    std::uint32_t c = 0;
    for (; c + 16 <= count; c += 16) {
        __m128i m = _mm_max_epu8(load16(f + c), load16(f + c + 2));
        m = _mm_max_epu8(m, load16(f + c + 4));
        m = _mm_max_epu8(m, load16(f + c + 6));
        m = _mm_max_epu8(m, load16(f + c + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), m);
    }
    // The fewer than 16 positions left go to the scalar kernel, with both pointers moved on by c.
    scalar_kernel_table()->max5_step2(f + c, count - c, out + c);
}

// Each pixel v scores 255 minus the amount by which its largest neighbour exceeds it: v = 100 with
// a largest neighbour of 130 scores 225, and a pixel that no neighbour exceeds scores 255. The
// scores are summed into the return value and, unless column_sums is null, added to what each
// column already holds.
std::uint32_t texture_row(const std::uint8_t* pixels, const std::uint8_t* const* near, std::uint32_t n,
                          std::uint32_t count, std::uint32_t* column_sums) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi8(-1);
    __m128i sums = zero;
    std::uint32_t c = 0;
    for (; c + 16 <= count; c += 16) {
        const __m128i v = load16(pixels + c);
        __m128i m = v;
        for (std::uint32_t k = 0; k < n; ++k) m = _mm_max_epu8(m, load16(near[k] + c));
        // m starts as v and only grows, so the byte subtraction cannot wrap, and flipping all bits
        // of a byte subtracts it from 255.
        const __m128i t = _mm_xor_si128(_mm_sub_epi8(m, v), ones);  // 255 - (m - v)
        // The sum of absolute differences from zero adds up eight bytes into each 64-bit half, at
        // most 2040 a step, so nothing overflows a byte.
        sums = _mm_add_epi64(sums, _mm_sad_epu8(t, zero));
        if (column_sums != nullptr) {
            auto* s = reinterpret_cast<__m128i*>(column_sums + c);
            // Two rounds of interleaving with zero widen the 16 bytes to four vectors of 32-bit
            // values in column order, one for each of the four stores.
            const __m128i lo = _mm_unpacklo_epi8(t, zero), hi = _mm_unpackhi_epi8(t, zero);
            _mm_storeu_si128(s + 0, _mm_add_epi32(_mm_loadu_si128(s + 0), _mm_unpacklo_epi16(lo, zero)));
            _mm_storeu_si128(s + 1, _mm_add_epi32(_mm_loadu_si128(s + 1), _mm_unpackhi_epi16(lo, zero)));
            _mm_storeu_si128(s + 2, _mm_add_epi32(_mm_loadu_si128(s + 2), _mm_unpacklo_epi16(hi, zero)));
            _mm_storeu_si128(s + 3, _mm_add_epi32(_mm_loadu_si128(s + 3), _mm_unpackhi_epi16(hi, zero)));
        }
    }
    const auto row_sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums)) +
                         static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    // The array bounds n: at most five neighbour rows can be passed.
    const std::uint8_t* rest[5];
    for (std::uint32_t k = 0; k < n; ++k) rest[k] = near[k] + c;
    return row_sum + scalar_kernel_table()->texture_row(pixels + c, rest, n, count - c,
                                                        column_sums != nullptr ? column_sums + c : nullptr);
}

// Widens exactly eight bytes to 16-bit lanes and reads nothing beyond them.
__m128i eight_from(const std::uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// The ridge filter of one direction code over 8 pixels, its taps unrolled
// when this file is compiled (a point-symmetric kernel folded: the two
// pixels of a tap are added first).  Value j of a pixel is tap j's pair
// sum (at most 510), then the centre pixel, then zero; values 2k and
// 2k + 1 go through one _mm_madd_epi16 with their two coefficients.
template <std::int32_t CODE>
struct code_filter {
    static constexpr const ridge_folded_kernel& F = RIDGE_FOLDED[CODE];
    // There are count + 1 values, the taps and the centre, rounded up to whole pairs. With 24 taps
    // that is 25 values in 13 pairs, the last one being the centre and a zero.
    static constexpr std::int32_t PAIRS = (F.count + 2) / 2;

    // The order of these weights must match that of value8, since the two are paired by index
    // alone.
    static constexpr std::int32_t weight(std::int32_t j) { return j < F.count ? F.weight[j] : j == F.count ? F.centre : 0; }
    // The even weight sits in the low half because ridge8 interleaves the even value first. Going
    // through uint16 keeps the sign bits of a negative low weight out of the high half: weights -1
    // and 2 pack to 0x0002FFFF.
    static constexpr std::int32_t pair_weight(std::int32_t k) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(weight(2 * k))) |
                                         static_cast<std::uint32_t>(static_cast<std::uint16_t>(weight(2 * k + 1))) << 16);
    }

    // above[r] = row r from column x - 3, below[r] = row 6 - r from column
    // x + 3: tap (r, c) adds above[r][c + i] and below[r][i - c].
    const std::uint8_t* above[RIDGE_KERNEL_HALF + 1];
    const std::uint8_t* below[RIDGE_KERNEL_HALF + 1];
    const std::uint8_t* middle;

    // The rows must be readable from RIDGE_KERNEL_HALF columns before x to the same distance past
    // the end of the span.
    code_filter(const std::uint8_t* const* rows, std::int32_t x) {
        for (std::int32_t r = 0; r <= RIDGE_KERNEL_HALF; ++r) {
            above[r] = rows[r] + x - RIDGE_KERNEL_HALF;
            below[r] = rows[RIDGE_KERNEL_SIZE - 1 - r] + x + RIDGE_KERNEL_HALF;
        }
        middle = rows[RIDGE_KERNEL_HALF] + x;
    }

    template <std::int32_t J>
    __m128i value8(std::int32_t i) const {
        // The choice is made at compile time, so F.row and F.column are never indexed at or past
        // F.count.
        if constexpr (J < F.count) {
            constexpr std::int32_t r = F.row[J], c = F.column[J];
            return _mm_add_epi16(eight_from(above[r] + c + i), eight_from(below[r] - c + i));
        } else if constexpr (J == F.count) {
            return eight_from(middle + i);
        } else {
            return _mm_setzero_si128();
        }
    }

    // Ridge bytes of the 8 pixels i .. i + 7 of the span.
    template <std::size_t... K>
    void ridge8(std::int32_t i, std::uint8_t* out, std::index_sequence<K...>) const {
        __m128i lo = _mm_setzero_si128(), hi = lo;  // responses of pixels 0..3 and 4..7
        // After interleaving, each 32-bit lane holds u and v of one pixel, and the multiply-add
        // yields u times its weight plus v times its weight in that lane.
        auto add_pair = [&](__m128i u, __m128i v, std::int32_t w) {
            const __m128i c = _mm_set1_epi32(w);
            lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(u, v), c));
            hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(u, v), c));
        };
        (add_pair(value8<2 * static_cast<std::int32_t>(K)>(i), value8<2 * static_cast<std::int32_t>(K) + 1>(i),
                  pair_weight(static_cast<std::int32_t>(K))),
         ...);
        const __m128i threshold = _mm_set1_epi32(RIDGE_THRESHOLDS[CODE]);
        // The comparison is strict, so a response equal to the threshold gives 0. Signed packing
        // keeps -1 as -1 at each narrowing, which makes the final bytes 255 or 0.
        const __m128i mask = _mm_packs_epi32(_mm_cmpgt_epi32(lo, threshold), _mm_cmpgt_epi32(hi, threshold));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi16(mask, mask));
    }

    // Spans of at least 8 pixels; the last group overlaps the one before
    // it and writes the same bytes again.
    void span(std::int32_t count, std::uint8_t* out) const {
        constexpr auto pairs = std::make_index_sequence<static_cast<std::size_t>(PAIRS)>();
        for (std::int32_t i = 0;; i += 8) {
            // For a count of 20 the groups start at 0, 8 and 12. With fewer than 8 pixels the
            // start would be negative, which is why ridge_span_of keeps such spans away.
            if (i + 8 > count) i = count - 8;
            ridge8(i, out, pairs);
            if (i + 8 == count) return;
        }
    }
};

template <std::int32_t CODE>
void ridge_span_of(const std::uint8_t* const* rows, std::int32_t x, std::int32_t count, std::uint8_t* out) {
    // Folding adds the two pixels of a tap before weighting, which holds only if both have the
    // same weight. A kernel without that symmetry goes to the scalar code, and code_filter is not
    // instantiated for it.
    if constexpr (!RIDGE_FOLDED[CODE].symmetric) {
        scalar_kernel_table()->ridge_span(rows, x, count, CODE, out);
    } else {
        if (count < 8)
            scalar_kernel_table()->ridge_span(rows, x, count, CODE, out);
        else
            code_filter<CODE>(rows, x).span(count, out);
    }
}

void ridge_span(const std::uint8_t* const* rows, std::int32_t x, std::int32_t count, std::int32_t code,
                std::uint8_t* out) {
    // The switch turns the run-time code into a template argument. Any code outside 0..6 is
    // handled as 7.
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

// Four placements at a time; bit counts per byte by halving, summed per
// byte over the rows (at most 24 x 8) and then per 32-bit lane.  A row
// whose width is no multiple of four ends with its last four placements,
// counted again where they overlap.
void tile_mismatches(const std::uint32_t* const* rows, std::uint32_t row_count, const std::uint32_t* tile_rows,
                     std::uint32_t columns, std::uint16_t* out) {
    // The overlapping last group needs four placements, and columns - 4 would wrap below that.
    if (columns < 4) {
        scalar_kernel_table()->tile_mismatches(rows, row_count, tile_rows, columns, out);
        return;
    }
    const __m128i m1 = _mm_set1_epi8(0x55), m2 = _mm_set1_epi8(0x33), m4 = _mm_set1_epi8(0x0F);
    const __m128i low_words = _mm_set1_epi32(0xFFFF);
    for (std::uint32_t next = 0; next < columns; next += 4) {
        // With 10 columns, c takes the values 0, 4 and 6. Recounting columns 6 and 7 is harmless
        // because out is assigned, not added to.
        const std::uint32_t c = next + 4 <= columns ? next : columns - 4;
        __m128i bytes = _mm_setzero_si128();
        for (std::uint32_t k = 0; k < row_count; ++k) {
            // Each 32-bit lane is one placement; the exclusive or leaves a set bit wherever its
            // word differs from the tile's row.
            __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + c)),
                                      _mm_set1_epi32(static_cast<std::int32_t>(tile_rows[k])));
            // A byte of 0xFF becomes 0xAA, then 0x44, then 8. The shifts work on 16-bit lanes, as
            // SSE2 has none for bytes, and the masks drop the bits that cross over from the
            // neighbouring byte.
            x = _mm_sub_epi8(x, _mm_and_si128(_mm_srli_epi16(x, 1), m1));
            x = _mm_add_epi8(_mm_and_si128(x, m2), _mm_and_si128(_mm_srli_epi16(x, 2), m2));
            x = _mm_and_si128(_mm_add_epi8(x, _mm_srli_epi16(x, 4)), m4);
            // A byte sum holds at most 31 rows of 8 mismatches (248); a 32nd row could wrap it to
            // 0.
            bytes = _mm_add_epi8(bytes, x);
        }
        // Byte sums to 32-bit lanes: pairs, then pairs of pairs.
        const __m128i pairs = _mm_add_epi16(_mm_and_si128(bytes, _mm_set1_epi16(0xFF)), _mm_srli_epi16(bytes, 8));
        const __m128i lanes = _mm_add_epi32(_mm_and_si128(pairs, low_words), _mm_srli_epi32(pairs, 16));
        alignas(16) std::uint32_t n[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(n), lanes);
        for (std::uint32_t i = 0; i < 4; ++i) out[c + i] = static_cast<std::uint16_t>(n[i]);
    }
}

// Four pixels at a time in 32-bit lanes.  A square v * v comes from
// _mm_madd_epi16 of a lane (v, 0) with itself; sum * sum / 6 is exact
// through single precision, as sum * sum < 2^22.
void direction_codes(const std::uint8_t* centre, const std::ptrdiff_t* offsets, std::uint32_t count,
                     std::uint32_t clear_spread, std::uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128 six = _mm_set1_ps(6.0f);
    const __m128i spread = _mm_set1_epi32(static_cast<std::int32_t>(clear_spread));
    std::uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128i smallest = zero, largest = zero, direction = zero;
        for (std::int32_t d = 0; d < 8; ++d) {
            __m128i sum = zero, squares = zero;
            // Direction d owns the six offsets from 6 * d on, so the table must hold 48.
            for (std::int32_t k = 6 * d; k < 6 * d + 6; ++k) {
                std::int32_t four;
                std::memcpy(&four, centre + i + offsets[k], 4);
                const __m128i v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
                sum = _mm_add_epi32(sum, v);
                squares = _mm_add_epi32(squares, _mm_madd_epi16(v, v));
            }
            // The sum is at most 1530, so it fits a signed 16-bit half and the same squaring trick
            // works. Truncation is the floor here: pixels 10, 10, 10, 10, 10, 16 give 756 - 4356 /
            // 6 = 30.
            const __m128i sixth = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(_mm_madd_epi16(sum, sum)), six));
            const __m128i variance = _mm_sub_epi32(squares, sixth);
            // The first direction seeds both extremes; starting from zero, no variance could ever
            // be smaller.
            if (d == 0) {
                smallest = largest = variance;
                continue;
            }
            // The strict comparison lets the lowest direction win a tie. SSE2 has no blend
            // instruction, so the masks select with and, andnot and or.
            const __m128i less = _mm_cmplt_epi32(variance, smallest);
            smallest = _mm_or_si128(_mm_and_si128(less, variance), _mm_andnot_si128(less, smallest));
            direction = _mm_or_si128(_mm_and_si128(less, _mm_set1_epi32(d)), _mm_andnot_si128(less, direction));
            const __m128i more = _mm_cmpgt_epi32(variance, largest);
            largest = _mm_or_si128(_mm_and_si128(more, variance), _mm_andnot_si128(more, largest));
        }
        // Pixels whose variances differ by less than clear_spread get code 0, the others 1 +
        // direction, so 1..8. The comparison is signed: clear_spread must stay below 2^31.
        const __m128i clear = _mm_cmplt_epi32(_mm_sub_epi32(largest, smallest), spread);
        const __m128i code = _mm_andnot_si128(clear, _mm_add_epi32(direction, _mm_set1_epi32(1)));
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(code, zero), zero);
        const auto packed = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
        std::memcpy(out + i, &packed, 4);
    }
    scalar_kernel_table()->direction_codes(centre + i, offsets, count - i, clear_spread, out + i);
}

// floor(n / 5) for n <= 1277 as the high half of n x 13108.
__m128i fifth(__m128i n) { return _mm_mulhi_epu16(n, _mm_set1_epi16(13108)); }

// Output i is the rounded mean of a[i] .. a[i + 4], so a must be readable for four bytes past
// count. Starting the sum at 2 rounds to nearest: a sum of 13 gives 15 / 5 = 3. The largest value,
// 5 x 255 + 2 = 1277, is the limit of fifth().
void mean5_row(const std::uint8_t* a, std::uint32_t count, std::uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i two = _mm_set1_epi16(2);
    std::uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i s = two;
        for (std::uint32_t k = 0; k < 5; ++k)
            s = _mm_add_epi16(s, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i + k)), zero));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(fifth(s), zero));
    }
    scalar_kernel_table()->mean5_row(a + i, count - i, out + i);
}

// The sums carry over from call to call. Incoming and outgoing rows together slide the window,
// incoming alone grows it, and without incoming the sums stay as they are and outgoing is ignored.
// The divisor is 5 in every case, and a sum may cover at most five rows for fifth() to be exact.
void mean5_column_step(std::uint16_t* sums, const std::uint8_t* incoming, const std::uint8_t* outgoing,
                       std::uint32_t count, std::uint8_t* means) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i two = _mm_set1_epi16(2);
    std::uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        auto* at = reinterpret_cast<__m128i*>(sums + i);
        __m128i s = _mm_loadu_si128(at);
        if (incoming != nullptr) {
            s = _mm_add_epi16(s, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(incoming + i)), zero));
            if (outgoing != nullptr)
                s = _mm_sub_epi16(
                    s, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(outgoing + i)), zero));
            // The sum is stored before the rounding 2 is added; otherwise the 2 would pile up with
            // every row.
            _mm_storeu_si128(at, s);
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(means + i), _mm_packus_epi16(fifth(_mm_add_epi16(s, two)), zero));
    }
    // A null row must stay null, because null selects the mode; adding i to it would lose that.
    scalar_kernel_table()->mean5_column_step(sums + i, incoming != nullptr ? incoming + i : nullptr,
                                             outgoing != nullptr ? outgoing + i : nullptr, count - i, means + i);
}

// The gradients and the transforms need 32-bit products (and the gradients
// magnitudes), which SSE2 lacks: the reference serves.
std::int32_t rising_edge(const std::uint8_t* row, std::int32_t from, std::int32_t to) {
    // Finds the first x in from .. to - 1 where row[x] is 255 and row[x - 1] is 0; other values on
    // either side make no edge. row[from - 1] is read, so it must exist.
    const __m128i ridge = _mm_set1_epi8(-1), zero = _mm_setzero_si128();
    std::int32_t x = from;
    for (; x + 16 <= to; x += 16) {
        const __m128i here = _mm_cmpeq_epi8(load16(row + x), ridge);
        const __m128i before = _mm_cmpeq_epi8(load16(row + x - 1), zero);
        const int found = _mm_movemask_epi8(_mm_and_si128(here, before));
        // Bit k of the mask is column x + k, so the lowest set bit is the leftmost edge: 0x0120
        // gives x + 5. The test for zero comes first because __builtin_ctz(0) is undefined.
        if (found != 0) return x + __builtin_ctz(static_cast<unsigned>(found));
    }
    return scalar_kernel_table()->rising_edge(row, x, to);
}

// The entries are positional and must follow the field order of kernel_table. lanes_pay() in
// block_power.cpp compares fft32_eight by address, so a wrapper around the scalar transform would
// count as a different kernel there.
const kernel_table SSE2 = {"sse2",          max5_step2,
                           texture_row,     ridge_span,
                           tile_mismatches, direction_codes,
                           scalar_kernel_table()->gradient_row, mean5_row,
                           mean5_column_step, scalar_kernel_table()->fft32_eight,
                           rising_edge,       scalar_kernel_table()->first_minimum,
                           scalar_kernel_table()->turned_samples, scalar_kernel_table()->byte_windows};

}  // namespace

const kernel_table* sse2_kernel_table() { return &SSE2; }

}  // namespace qv

#else

namespace qv {
// Without either macro there is no such table, and callers must check for null before using it.
const kernel_table* sse2_kernel_table() { return nullptr; }
}  // namespace qv

#endif
