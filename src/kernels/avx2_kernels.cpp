// AVX2 variants: 32 bytes or 16 filter responses at a time.  This file
// alone is compiled for AVX2 and runs only when the processor has it; it
// uses no inline function of a shared header, so no AVX2 copy of one can
// stand in for the portable one elsewhere.
#include "kernels/kernel_variants.h"

#if defined(QV_X86_KERNELS)
#include <immintrin.h>

#include <utility>

#include "kernels/ridge_filter_tables.h"
#include "kernels/fft32_transform.h"

namespace qv {
namespace {

// Unaligned on purpose: the kernels load from addresses such as f + c + 2 and row + x - 1.
__m256i load32(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// out[c] is the largest of f[c], f[c + 2], f[c + 4], f[c + 6] and f[c + 8], so f needs count + 8
// readable bytes.
void max5_step2(const std::uint8_t* f, std::uint32_t count, std::uint8_t* out) {
    std::uint32_t c = 0;
    for (; c + 32 <= count; c += 32) {
        __m256i m = _mm256_max_epu8(load32(f + c), load32(f + c + 2));
        m = _mm256_max_epu8(m, load32(f + c + 4));
        m = _mm256_max_epu8(m, load32(f + c + 6));
        m = _mm256_max_epu8(m, load32(f + c + 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c), m);
    }
    // The remaining 0 to 31 positions; the SSE2 variant is also called with a count of 0.
    sse2_kernel_table()->max5_step2(f + c, count - c, out + c);
}

// Scores each pixel as 255 minus the amount by which the largest of its n neighbours exceeds it,
// returns the row's total and, when column_sums is not null, adds each score to its column. A
// pixel of 100 whose largest neighbour is 130 scores 225; one that no neighbour exceeds scores
// 255.
std::uint32_t texture_row(const std::uint8_t* pixels, const std::uint8_t* const* near, std::uint32_t n,
                          std::uint32_t count, std::uint32_t* column_sums) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi8(-1);
    __m256i sums = zero;
    std::uint32_t c = 0;
    for (; c + 32 <= count; c += 32) {
        const __m256i v = load32(pixels + c);
        // The maximum starts from the pixel itself, so m - v cannot go below zero and wrap in its
        // byte.
        __m256i m = v;
        for (std::uint32_t k = 0; k < n; ++k) m = _mm256_max_epu8(m, load32(near[k] + c));
        const __m256i t = _mm256_xor_si256(_mm256_sub_epi8(m, v), ones);  // 255 - (m - v)
        // The sum of differences against zero adds eight bytes into each 64-bit lane, at most 2040
        // per step.
        sums = _mm256_add_epi64(sums, _mm256_sad_epu8(t, zero));
        if (column_sums != nullptr) {
            auto* s = reinterpret_cast<__m256i*>(column_sums + c);
            for (int q = 0; q < 4; ++q) {
                // Group q of eight scores is read back from t in memory and widened to 32 bits,
                // which keeps the columns in order across the two 128-bit halves.
                const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(
                    reinterpret_cast<const std::uint8_t*>(&t) + 8 * q));
                _mm256_storeu_si256(s + q, _mm256_add_epi32(_mm256_loadu_si256(s + q), _mm256_cvtepu8_epi32(eight)));
            }
        }
    }
    // Folds the four partial sums to two and then adds the low 32 bits of each.
    const __m128i folded = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    const auto row_sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(folded)) +
                         static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(folded, 8)));
    // Five slots, so n must not exceed 5. The neighbour pointers move on by c together with the
    // pixels and the column sums.
    const std::uint8_t* rest[5];
    for (std::uint32_t k = 0; k < n; ++k) rest[k] = near[k] + c;
    return row_sum + sse2_kernel_table()->texture_row(pixels + c, rest, n, count - c,
                                                      column_sums != nullptr ? column_sums + c : nullptr);
}

__m256i sixteen_from(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__m128i eight_from(const std::uint8_t* p) {
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// The ridge filter of one direction code, its taps unrolled when this
// file is compiled (a point-symmetric kernel folded: the two pixels of a
// tap are added first).  Value j of a pixel is tap j's pair sum (at most
// 510), then the centre pixel, then zero; values 2k and 2k + 1 go through
// one _mm256_madd_epi16 with their two coefficients.
template <std::int32_t CODE>
struct code_filter {
    static constexpr const ridge_folded_kernel& F = RIDGE_FOLDED[CODE];
    // The folded taps and the centre pixel.
    static constexpr std::int32_t VALUES = F.count + 1;
    // Rounded up, so an odd number of values gets the zero value as its last partner: 4 taps make
    // 5 values and 3 pairs.
    static constexpr std::int32_t PAIRS = (VALUES + 1) / 2;

    static constexpr std::int32_t weight(std::int32_t j) { return j < F.count ? F.weight[j] : j == F.count ? F.centre : 0; }
    // The first weight goes in the low half and the second in the high half, matching the order in
    // which the unpacks place u and v. The casts to 16 bits keep a negative first weight from
    // spreading its sign over the second: -3 and 5 give 0x0005FFFD.
    static constexpr std::int32_t pair_weight(std::int32_t k) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(weight(2 * k))) |
                                         static_cast<std::uint32_t>(static_cast<std::uint16_t>(weight(2 * k + 1))) << 16);
    }

    // above[r] = row r from column x - 3, below[r] = row 6 - r from column
    // x + 3: tap (r, c) adds above[r][c + i] and below[r][i - c].
    const std::uint8_t* above[RIDGE_KERNEL_HALF + 1];
    const std::uint8_t* below[RIDGE_KERNEL_HALF + 1];
    const std::uint8_t* middle;

    // rows holds the seven rows around the filtered one. The mirror of tap (r, c) is (6 - r, 6 -
    // c), which below reaches by stepping backwards: tap (0, 1) reads row 0 at column x - 2 and
    // row 6 at column x + 2. Three readable pixels are therefore needed on both sides of the span
    // where a kernel has taps in its outer columns.
    code_filter(const std::uint8_t* const* rows, std::int32_t x) {
        for (std::int32_t r = 0; r <= RIDGE_KERNEL_HALF; ++r) {
            above[r] = rows[r] + x - RIDGE_KERNEL_HALF;
            below[r] = rows[RIDGE_KERNEL_SIZE - 1 - r] + x + RIDGE_KERNEL_HALF;
        }
        middle = rows[RIDGE_KERNEL_HALF] + x;
    }

    // The three cases are settled at compile time, so the taps cost no branch at run time. The
    // centre is its own mirror image and is therefore taken once, not as a pair sum.
    template <std::int32_t J>
    __m256i value16(std::int32_t i) const {
        if constexpr (J < F.count) {
            constexpr std::int32_t r = F.row[J], c = F.column[J];
            return _mm256_add_epi16(sixteen_from(above[r] + c + i), sixteen_from(below[r] - c + i));
        } else if constexpr (J == F.count) {
            return sixteen_from(middle + i);
        } else {
            return _mm256_setzero_si256();
        }
    }
    template <std::int32_t J>
    __m128i value8(std::int32_t i) const {
        if constexpr (J < F.count) {
            constexpr std::int32_t r = F.row[J], c = F.column[J];
            return _mm_add_epi16(eight_from(above[r] + c + i), eight_from(below[r] - c + i));
        } else if constexpr (J == F.count) {
            return eight_from(middle + i);
        } else {
            return _mm_setzero_si128();
        }
    }

    // Filters pixels i to i + 15 and writes 255 where the weighted sum is above the code's
    // threshold, 0 where it is equal or below. The index pack K expands into one add_pair call per
    // pair of values.
    template <std::size_t... K>
    void ridge16(std::int32_t i, std::uint8_t* out, std::index_sequence<K...>) const {
        __m256i lo = _mm256_setzero_si256(), hi = lo;
        auto add_pair = [&](__m256i u, __m256i v, std::int32_t w) {
            const __m256i c = _mm256_set1_epi32(w);
            // Interleaving u and v puts both values of one pixel side by side, so one multiply-add
            // yields u x first weight + v x second weight in that pixel's 32-bit lane.
            lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(u, v), c));
            hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(u, v), c));
        };
        (add_pair(value16<2 * static_cast<std::int32_t>(K)>(i), value16<2 * static_cast<std::int32_t>(K) + 1>(i),
                  pair_weight(static_cast<std::int32_t>(K))),
         ...);
        // Within each 128-bit lane the low unpack holds pixels 0..3 (8..11),
        // the high one 4..7 (12..15).
        const __m256i threshold = _mm256_set1_epi32(RIDGE_THRESHOLDS[CODE]);
        // The pack also works per 128-bit lane, which undoes the split of the unpacks: 0..3 and
        // 4..7 join in the low half, 8..11 and 12..15 in the high half. The signed pack turns a
        // mask of -1 into -1 again, in the end the byte 255.
        const __m256i mask = _mm256_packs_epi32(_mm256_cmpgt_epi32(lo, threshold), _mm256_cmpgt_epi32(hi, threshold));
        const __m128i bytes = _mm_packs_epi16(_mm256_castsi256_si128(mask), _mm256_extracti128_si256(mask, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
    }

    // The same filter for eight pixels in 128-bit registers, for spans too short for ridge16.
    template <std::size_t... K>
    void ridge8(std::int32_t i, std::uint8_t* out, std::index_sequence<K...>) const {
        __m128i lo = _mm_setzero_si128(), hi = lo;
        auto add_pair = [&](__m128i u, __m128i v, std::int32_t w) {
            const __m128i c = _mm_set1_epi32(w);
            lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(u, v), c));
            hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(u, v), c));
        };
        (add_pair(value8<2 * static_cast<std::int32_t>(K)>(i), value8<2 * static_cast<std::int32_t>(K) + 1>(i),
                  pair_weight(static_cast<std::int32_t>(K))),
         ...);
        const __m128i threshold = _mm_set1_epi32(RIDGE_THRESHOLDS[CODE]);
        const __m128i mask = _mm_packs_epi32(_mm_cmpgt_epi32(lo, threshold), _mm_cmpgt_epi32(hi, threshold));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi16(mask, mask));
    }

    // Spans of at least 8 pixels; the last group overlaps the one before
    // it and writes the same bytes again.
    void span(std::int32_t count, std::uint8_t* out) const {
        // The overlap filters some pixels twice, so out must not overwrite the source rows.
        constexpr auto pairs = std::make_index_sequence<static_cast<std::size_t>(PAIRS)>();
        if (count < 16) {
            // With count 11 the two groups cover pixels 0..7 and 3..10; with count 8 they are the
            // same group.
            ridge8(0, out, pairs);
            ridge8(count - 8, out, pairs);
            return;
        }
        for (std::int32_t i = 0;; i += 16) {
            // The last start is pulled back so that the group ends exactly at count: 40 pixels are
            // done from 0, 16 and 24.
            if (i + 16 > count) i = count - 16;
            ridge16(i, out, pairs);
            if (i + 16 == count) return;
        }
    }
};

// Only a point-symmetric kernel can be folded into pair sums, so the others go to the SSE2
// variant, as do spans under 8 pixels, for which the start count - 8 would be negative.
template <std::int32_t CODE>
void ridge_span_of(const std::uint8_t* const* rows, std::int32_t x, std::int32_t count, std::uint8_t* out) {
    if constexpr (!RIDGE_FOLDED[CODE].symmetric) {
        sse2_kernel_table()->ridge_span(rows, x, count, CODE, out);
    } else {
        if (count < 8)
            sse2_kernel_table()->ridge_span(rows, x, count, CODE, out);
        else
            code_filter<CODE>(rows, x).span(count, out);
    }
}

// Turns the run-time code into a template argument, so that each direction runs its own unrolled
// filter. Any code outside 0..6 is handled as 7.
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

// Bit counts per byte of x, 0..8, by nibble table lookup.
__m256i byte_bit_counts(__m256i x) {
    // The sixteen counts appear twice because the byte shuffle looks up within each 128-bit lane
    // separately.
    const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1,
                                           2, 2, 3, 2, 3, 3, 4);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    // The shift works on 16-bit units and drags bits of the neighbouring byte in; the mask removes
    // them. For 0xB7 the nibbles 7 and B count 3 each, together 6.
    return _mm256_add_epi8(_mm256_shuffle_epi8(table, _mm256_and_si256(x, nibble)),
                           _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
}

// A set bit marks a position where window and tile differ. The whole 32-bit word is compared, so
// the bits above the 24 that byte_windows fills must be clear in the tile row too, or they would
// count as mismatches.
__m256i mismatching_bits(const std::uint32_t* windows, __m256i tile_row) {
    return _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(windows)), tile_row);
}

// The byte sums of eight placements (at most 24 x 8 each) added per 32-bit
// lane and stored as eight counts, in order.
void store_placement_counts(__m256i bytes, std::uint16_t* out) {
    // Bytes are added to 16-bit pairs and then to 32-bit lanes. With 24 rows a byte holds at most
    // 24 x 8 = 192, a pair 384 and a lane 768, so nothing saturates.
    const __m256i pairs = _mm256_maddubs_epi16(bytes, _mm256_set1_epi8(1));
    const __m256i lanes = _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
    const __m256i words = _mm256_packus_epi32(lanes, lanes);
    // The pack leaves counts 0..3 in the low lane and 4..7 in the high one, each doubled; joining
    // the low halves restores the order.
    const __m128i ordered = _mm_unpacklo_epi64(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), ordered);
}

// Sixteen placements at a time, as two vectors of eight that share each
// tile row's pointer and broadcast: bit counts per byte summed over the
// rows, then per 32-bit lane.  A row whose width is no multiple of sixteen
// ends with its last sixteen placements, counted again where they overlap
// (at the search's 105, seven steps against fourteen of eight); rows of 8
// to 15 placements go eight at a time the same way.
void tile_mismatches(const std::uint32_t* const* rows, std::uint32_t row_count, const std::uint32_t* tile_rows,
                     std::uint32_t columns, std::uint16_t* out) {
    // Fewer than eight placements would make the start columns - 8 wrap around.
    if (columns < 8) {
        sse2_kernel_table()->tile_mismatches(rows, row_count, tile_rows, columns, out);
        return;
    }
    if (columns < 16) {
        for (std::uint32_t next = 0; next < columns; next += 8) {
            // With 13 columns the starts are 0 and 5, so placements 5 to 7 are counted twice and
            // stored with the same value.
            const std::uint32_t c = next + 8 <= columns ? next : columns - 8;
            __m256i bytes = _mm256_setzero_si256();
            for (std::uint32_t k = 0; k < row_count; ++k) {
                const __m256i tile_row = _mm256_set1_epi32(static_cast<std::int32_t>(tile_rows[k]));
                // The byte counters do not saturate: each row adds up to 8, so more than 31 rows
                // could pass 255 and wrap.
                bytes = _mm256_add_epi8(bytes, byte_bit_counts(mismatching_bits(rows[k] + c, tile_row)));
            }
            store_placement_counts(bytes, out + c);
        }
        return;
    }
    for (std::uint32_t next = 0; next < columns; next += 16) {
        // With 105 columns the seventh step would start at 96 and run to 111; it starts at 89
        // instead and ends at 104. Each step begins from zeroed counters, so the overlap replaces
        // counts and does not add to them.
        const std::uint32_t c = next + 16 <= columns ? next : columns - 16;
        __m256i first = _mm256_setzero_si256(), second = _mm256_setzero_si256();
        for (std::uint32_t k = 0; k < row_count; ++k) {
            const std::uint32_t* windows = rows[k] + c;
            const __m256i tile_row = _mm256_set1_epi32(static_cast<std::int32_t>(tile_rows[k]));
            first = _mm256_add_epi8(first, byte_bit_counts(mismatching_bits(windows, tile_row)));
            second = _mm256_add_epi8(second, byte_bit_counts(mismatching_bits(windows + 8, tile_row)));
        }
        store_placement_counts(first, out + c);
        store_placement_counts(second, out + c + 8);
    }
}

// Eight pixels at a time, as in the SSE2 variant.
void direction_codes(const std::uint8_t* centre, const std::ptrdiff_t* offsets, std::uint32_t count,
                     std::uint32_t clear_spread, std::uint8_t* out) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256 six = _mm256_set1_ps(6.0f);
    const __m256i spread = _mm256_set1_epi32(static_cast<std::int32_t>(clear_spread));
    std::uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // Each of the eight directions has six consecutive entries in offsets, relative to the
        // pixel. The direction whose six samples vary least wins.
        __m256i smallest = zero, largest = zero, direction = zero;
        for (std::int32_t d = 0; d < 8; ++d) {
            __m256i sum = zero, squares = zero;
            for (std::int32_t k = 6 * d; k < 6 * d + 6; ++k) {
                const __m256i v = _mm256_cvtepu8_epi32(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(centre + i + offsets[k])));
                // Each lane holds a value of at most 255 in its low 16 bits and zero above, so the
                // multiply-add of v with itself is the plain square.
                sum = _mm256_add_epi32(sum, v);
                squares = _mm256_add_epi32(squares, _mm256_madd_epi16(v, v));
            }
            // Sum squared over six, rounded down. The sum is at most 1530 and its square 2340900,
            // which a float holds exactly, and the quotient's fraction is at most 5/6, too far
            // from the next integer for rounding to reach it.
            const __m256i sixth =
                _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(_mm256_madd_epi16(sum, sum)), six));
            // Squares minus that sixth is six times the variance, up to the rounding: samples 10,
            // 10, 10, 20, 20, 20 give 1500 - 8100 / 6 = 150.
            const __m256i variance = _mm256_sub_epi32(squares, sixth);
            if (d == 0) {
                smallest = largest = variance;
                continue;
            }
            // Strictly less, so on a tie the lower direction stays.
            const __m256i less = _mm256_cmpgt_epi32(smallest, variance);
            smallest = _mm256_blendv_epi8(smallest, variance, less);
            direction = _mm256_blendv_epi8(direction, _mm256_set1_epi32(d), less);
            largest = _mm256_max_epi32(largest, variance);
        }
        // Pixels whose largest and smallest values differ by less than clear_spread get code 0,
        // the others direction + 1, hence 1..8. With a clear_spread of 100, a difference of 99
        // gives 0 and one of 100 gives a direction.
        const __m256i clear = _mm256_cmpgt_epi32(spread, _mm256_sub_epi32(largest, smallest));
        const __m256i code = _mm256_andnot_si256(clear, _mm256_add_epi32(direction, _mm256_set1_epi32(1)));
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(code), _mm256_extracti128_si256(code, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
    }
    sse2_kernel_table()->direction_codes(centre + i, offsets, count - i, clear_spread, out + i);
}

__m256i eight_at(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

void add_to(std::int32_t* sums, __m256i v) {
    auto* s = reinterpret_cast<__m256i*>(sums);
    _mm256_storeu_si256(s, _mm256_add_epi32(_mm256_loadu_si256(s), v));
}

// Eight pixels at a time in 32-bit lanes.
void gradient_row(const std::uint8_t* p, const std::uint8_t* q, std::uint32_t first, std::uint32_t count,
                  std::int32_t* sums, std::size_t stride) {
    // Adds to seven arrays that lie stride entries apart in sums: for the left difference d and
    // the two deviations v and u, the number of non-zero values and the sum of magnitudes, and
    // between them the sum of the pixels themselves. Since q is read at x - 1 and x + 1, the row
    // needs a readable pixel on both sides of the range.
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i k433 = _mm256_set1_epi32(433), k67 = _mm256_set1_epi32(67), k1000 = _mm256_set1_epi32(1000);
    const __m256i zero = _mm256_setzero_si256();
    std::uint32_t x = first;
    for (; x + 8 <= first + count; x += 8) {
        const __m256i q0 = eight_at(q + x), q1 = eight_at(q + x + 1), qm = eight_at(q + x - 1);
        const __m256i p0 = eight_at(p + x), p1 = eight_at(p + x + 1);
        const __m256i d = _mm256_sub_epi32(q0, qm);
        // The weights 433, 433, 67 and 67 add up to 1000, so t is 1000 times a weighted mean of
        // the 2 x 2 square and a flat area gives v = u = 0. With p0 = p1 = q0 = 100 and q1 = 110,
        // t is 100670, v is -670 and u is 9330.
        const __m256i t = _mm256_add_epi32(_mm256_mullo_epi32(k433, _mm256_add_epi32(p0, p1)),
                                           _mm256_mullo_epi32(k67, _mm256_add_epi32(q0, q1)));
        const __m256i v = _mm256_sub_epi32(_mm256_mullo_epi32(k1000, q0), t);
        const __m256i u = _mm256_sub_epi32(_mm256_mullo_epi32(k1000, q1), t);
        // The comparison is all ones where d is zero, so the and-not leaves 1 exactly where it is
        // not.
        add_to(sums + x, _mm256_andnot_si256(_mm256_cmpeq_epi32(d, zero), one));
        add_to(sums + stride + x, _mm256_abs_epi32(d));
        add_to(sums + 2 * stride + x, q0);
        add_to(sums + 3 * stride + x, _mm256_andnot_si256(_mm256_cmpeq_epi32(v, zero), one));
        add_to(sums + 4 * stride + x, _mm256_abs_epi32(v));
        add_to(sums + 5 * stride + x, _mm256_andnot_si256(_mm256_cmpeq_epi32(u, zero), one));
        add_to(sums + 6 * stride + x, _mm256_abs_epi32(u));
    }
    // The sums are indexed by x itself and not by x - first, so the remainder passes the same sums
    // pointer and only a later start.
    scalar_kernel_table()->gradient_row(p, q, x, first + count - x, sums, stride);
}

__m256i sixteen_at(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// 16-bit lanes (each at most 255) to 16 bytes in order.
__m128i bytes_of(__m256i v) {
    // The two halves are packed as 128-bit registers because the 256-bit pack would interleave
    // them.
    return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// floor(n / 5) for n <= 1277 as the high half of n x 13108.
__m256i fifth(__m256i n) { return _mm256_mulhi_epu16(n, _mm256_set1_epi16(13108)); }

// Mean of a[i] to a[i + 4] rounded to nearest, so a needs count + 4 readable bytes. Starting the
// sum at 2 does the rounding: 10, 10, 10, 10, 13 give 55 and the mean 11. The largest sum, 5 x 255
// + 2 = 1277, is just the limit of fifth.
void mean5_row(const std::uint8_t* a, std::uint32_t count, std::uint8_t* out) {
    const __m256i two = _mm256_set1_epi16(2);
    std::uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256i s = two;
        for (std::uint32_t k = 0; k < 5; ++k) s = _mm256_add_epi16(s, sixteen_at(a + i + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes_of(fifth(s)));
    }
    sse2_kernel_table()->mean5_row(a + i, count - i, out + i);
}

// Slides a five-row window down by one row, with the running column sums kept by the caller.
// Without an outgoing row the incoming one is only added, as while the window fills; without an
// incoming row the sums stay as they are, outgoing is ignored and only the means are written. The
// sums must cover at most five rows, the range for which fifth is exact.
void mean5_column_step(std::uint16_t* sums, const std::uint8_t* incoming, const std::uint8_t* outgoing,
                       std::uint32_t count, std::uint8_t* means) {
    const __m256i two = _mm256_set1_epi16(2);
    std::uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        auto* at = reinterpret_cast<__m256i*>(sums + i);
        __m256i s = _mm256_loadu_si256(at);
        if (incoming != nullptr) {
            s = _mm256_add_epi16(s, sixteen_at(incoming + i));
            if (outgoing != nullptr) s = _mm256_sub_epi16(s, sixteen_at(outgoing + i));
            _mm256_storeu_si256(at, s);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(means + i), bytes_of(fifth(_mm256_add_epi16(s, two))));
    }
    // The null tests are repeated because a null pointer moved on by i would no longer be null and
    // would be read as a row.
    sse2_kernel_table()->mean5_column_step(sums + i, incoming != nullptr ? incoming + i : nullptr,
                                           outgoing != nullptr ? outgoing + i : nullptr, count - i, means + i);
}

// Eight transforms in 32-bit lanes.  Within the safe input range no sum
// or product leaves 32 bits, so the 64-bit products and floor shifts of
// the reference are these 32-bit ones.
void fft32_eight(std::int32_t* re, std::int32_t* im) {
    // The transforms are interleaved: point i of transform t lies at 8 * i + t, so one load
    // fetches the same point of all eight.
    auto at = [](std::int32_t* p, int i) { return reinterpret_cast<__m256i*>(p + 8 * i); };
    int stage = 0;
    // Each stage joins blocks of n / 2 points into blocks of n, in place and without any
    // reordering of the points beforehand or afterwards.
    for (int n = 2; n <= FFT32_POINTS; n *= 2, ++stage) {
        const int half = n / 2;
        const int step = FFT32_POINTS / n;
        const __m128i s = _mm_cvtsi32_si128(FFT32_STAGE_SHIFT[stage]);
        for (int k = 0; k < half; ++k) {
            const __m256i c = _mm256_set1_epi32(FFT32_COS[k * step]);
            const __m256i sn = _mm256_set1_epi32(FFT32_SIN[k * step]);
            for (int j = 0; j < FFT32_POINTS; j += n) {
                const int a = j + k, b = a + half;
                const __m256i b_re = _mm256_loadu_si256(at(re, b)), b_im = _mm256_loadu_si256(at(im, b));
                const __m256i a_re = _mm256_loadu_si256(at(re, a)), a_im = _mm256_loadu_si256(at(im, a));
                // b times the factor c - i x sn: the real part is b_re x c + b_im x sn, the
                // imaginary part b_im x c - b_re x sn. The shift by 10 divides by 1024 and rounds
                // down, also for negative values, so -1 stays -1.
                const __m256i t_re = _mm256_srai_epi32(
                    _mm256_add_epi32(_mm256_mullo_epi32(b_re, c), _mm256_mullo_epi32(b_im, sn)), 10);
                const __m256i t_im = _mm256_srai_epi32(
                    _mm256_sub_epi32(_mm256_mullo_epi32(b_im, c), _mm256_mullo_epi32(b_re, sn)), 10);
                // a and b were both loaded above, so overwriting a here does not disturb the
                // differences written to b.
                _mm256_storeu_si256(at(re, a), _mm256_sra_epi32(_mm256_add_epi32(a_re, t_re), s));
                _mm256_storeu_si256(at(im, a), _mm256_sra_epi32(_mm256_add_epi32(a_im, t_im), s));
                _mm256_storeu_si256(at(re, b), _mm256_sra_epi32(_mm256_sub_epi32(a_re, t_re), s));
                _mm256_storeu_si256(at(im, b), _mm256_sra_epi32(_mm256_sub_epi32(a_im, t_im), s));
            }
        }
    }
}

// Finds the first x from from up to, but not including, to where row[x] is 255 and row[x - 1] is
// 0. Other byte values match neither side. The pixel before from is read as well, so it must
// exist.
std::int32_t rising_edge(const std::uint8_t* row, std::int32_t from, std::int32_t to) {
    const __m256i ridge = _mm256_set1_epi8(-1), zero = _mm256_setzero_si256();
    std::int32_t x = from;
    for (; x + 32 <= to; x += 32) {
        const __m256i here = _mm256_cmpeq_epi8(load32(row + x), ridge);
        const __m256i before = _mm256_cmpeq_epi8(load32(row + x - 1), zero);
        const auto found = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(here, before)));
        // Bit k of the mask belongs to pixel x + k, so the lowest set bit is the first edge. The
        // test for zero must come first, as the bit scan has no defined result for 0.
        if (found != 0) return x + __builtin_ctz(found);
    }
    return sse2_kernel_table()->rising_edge(row, x, to);
}

// Eight values at a time by the processor's first-minimum instruction.
std::uint16_t first_minimum(const std::uint16_t* values, std::uint32_t count, std::uint32_t* index) {
    // Starts above the largest 16-bit value, so that a value of 65535 still counts as found. With
    // a count of 0 the index is 0 and the returned value, cut to 16 bits, is 0.
    std::uint32_t least = 0x10000u, at = 0, i = 0;
    for (; i + 8 <= count; i += 8) {
        const auto found = static_cast<std::uint32_t>(
            _mm_cvtsi128_si32(_mm_minpos_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i)))));
        // The instruction returns the minimum in the low 16 bits and its position, the first on a
        // tie, in the three bits above. The strict comparison keeps an earlier group on equal
        // minima, so the index is that of the first minimum overall.
        if ((found & 0xFFFFu) < least) {
            least = found & 0xFFFFu;
            at = i + (found >> 16 & 7u);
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

// Eight samples at a time: the positions advance in lanes, and a gather
// reads the 32-bit word that starts at each sample, whose first byte is the
// sample.  A group whose words could end past the readable bytes, and the
// last few samples, go to the reference.
void turned_samples(const turned_row& row, std::uint32_t count, std::uint8_t* out) {
    std::uint32_t n = 0;
    // A smaller extent would make extent - 4 wrap around and let any offset through.
    if (row.extent >= 4) {
        const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        // Lane k starts at x + k * x_step, and each round then moves the lanes on by eight steps.
        // Positions carry 16 fraction bits: 0x00028000 is column 2 and a half and reads column 2.
        __m256i x = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(row.x)),
                                     _mm256_mullo_epi32(lanes, _mm256_set1_epi32(static_cast<int>(row.x_step))));
        __m256i y = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(row.y)),
                                     _mm256_mullo_epi32(lanes, _mm256_set1_epi32(static_cast<int>(row.y_step))));
        const __m256i x_eight = _mm256_set1_epi32(static_cast<int>(8u * row.x_step));
        const __m256i y_eight = _mm256_set1_epi32(static_cast<int>(8u * row.y_step));
        const __m256i stride = _mm256_set1_epi32(static_cast<int>(row.stride));
        const __m256i origin = _mm256_set1_epi32(static_cast<int>(row.origin));
        // The gather reads four bytes from each offset: with an extent of 100 the last usable
        // offset is 96, which reads bytes 96 to 99.
        const __m256i last_word = _mm256_set1_epi32(static_cast<int>(row.extent - 4));
        // The first byte of each word to the low four bytes of its half.
        const __m256i first_bytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                     0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        const auto* words = reinterpret_cast<const int*>(row.base);
        for (; n + 8 <= count; n += 8) {
            const __m256i at = _mm256_add_epi32(
                _mm256_add_epi32(origin, _mm256_mullo_epi32(_mm256_srli_epi32(y, 16), stride)), _mm256_srli_epi32(x, 16));
            // Unsigned: every offset at most extent - 4.
            if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(at, last_word), last_word)) != -1) break;
            // Scale 1 makes the offsets count bytes although the base is an int pointer.
            const __m256i bytes = _mm256_shuffle_epi8(_mm256_i32gather_epi32(words, at, 1), first_bytes);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n),
                             _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1)));
            x = _mm256_add_epi32(x, x_eight);
            y = _mm256_add_epi32(y, y_eight);
        }
    }
    turned_row rest = row;
    // The start is recomputed from n, which a break leaves at the first sample of the refused
    // group, so that group is done here in full. Both ways of stepping wrap modulo 2^32 and agree.
    rest.x = row.x + n * row.x_step;
    rest.y = row.y + n * row.y_step;
    scalar_kernel_table()->turned_samples(rest, count - n, out + n);
}

// A group's eight windows are one word shifted eight ways.
void byte_windows(const std::uint8_t* row, std::uint32_t groups, std::uint32_t* out) {
    // Window j starts at bit j of row[k], counted from the most significant bit, and takes 24
    // bits. For the bytes 80 00 00 00 in hexadecimal, window 0 is 0x800000 and window 1 is 0, its
    // bit having moved above the mask.
    const __m256i shifts = _mm256_setr_epi32(8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i low24 = _mm256_set1_epi32(0xFFFFFF);
    for (std::uint32_t k = 0; k < groups; ++k) {
        // Four bytes per group, the first one highest; the last group reads up to row[groups + 2],
        // so the row needs groups + 3 bytes.
        const std::uint32_t word = std::uint32_t{row[k]} << 24 | std::uint32_t{row[k + 1]} << 16 |
                                   std::uint32_t{row[k + 2]} << 8 | row[k + 3];
        const __m256i windows = _mm256_and_si256(
            _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(word)), shifts), low24);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * k), windows);
    }
}

// The entries are matched by position, so their order must follow the fields of kernel_table, here
// and in the table below.
const kernel_table AVX2 = {"avx2",          max5_step2,   texture_row, ridge_span,        tile_mismatches,
                           direction_codes, gradient_row, mean5_row,   mean5_column_step, fft32_eight,
                           rising_edge,     first_minimum, turned_samples, byte_windows};

// The AVX-512 table: these kernels but the tile search's.  A constant, so
// that nothing runs at load time.
const kernel_table AVX512 = {"avx512",          max5_step2,   texture_row, ridge_span,        avx512_tile_mismatches,
                           direction_codes, gradient_row, mean5_row,   mean5_column_step, fft32_eight,
                           rising_edge,     first_minimum, turned_samples, byte_windows};

}  // namespace

// Neither getter looks at the processor, so a caller must check for the instruction set before
// using the table.
const kernel_table* avx2_kernel_table() { return &AVX2; }
const kernel_table* avx512_kernel_table() { return &AVX512; }

}  // namespace qv

#else

namespace qv {
// Without the x86 kernels both getters return null, which callers must test before using a table.
const kernel_table* avx2_kernel_table() { return nullptr; }
const kernel_table* avx512_kernel_table() { return nullptr; }
}  // namespace qv

#endif
