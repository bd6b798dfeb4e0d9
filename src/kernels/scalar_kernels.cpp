// The portable reference of every kernel: plain C++ without intrinsics,
// written for speed only where the arithmetic stays exactly the same.  The
// other variants must give the same bytes.
#include <cstring>
#include <utility>

#include "common/byte_order.h"
#include "kernels/ridge_filter_tables.h"
#include "kernels/fft32_transform.h"
#include "kernels/kernel_variants.h"

// Marks a loop of fixed length written for the vectoriser: GCC at -O3
// would otherwise unroll it completely into scalar code before the
// vectoriser sees it (clang reads the same pragma).
#define QV_VECTOR_LOOP _Pragma("GCC unroll 1")

namespace qv {
namespace {

// Eight bytes at a time in a 64-bit word (word-at-a-time bit work, no
// branch per sample); the rest one by one.
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080u, LOW_BITS = 0x7F7F7F7F7F7F7F7Fu;

// The larger of each pair of bytes of a and b.  Per byte, a >= b when a has
// the top bit and b not, or both agree there and the borrow-free difference
// of the low seven bits keeps its top bit.
std::uint64_t max_bytes(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t low_difference = (a | HIGH_BITS) - (b & LOW_BITS);
    const std::uint64_t at_least = ((a & ~b) | (~(a ^ b) & low_difference)) & HIGH_BITS;
    const std::uint64_t take_a = (at_least >> 7) * 0xFFu;
    return (a & take_a) | (b & ~take_a);
}

std::uint8_t max_byte(std::uint8_t a, std::uint8_t b) { return a > b ? a : b; }

void max5_step2(const std::uint8_t* f, std::uint32_t count, std::uint8_t* out) {
    std::uint32_t c = 0;
    // Sixteen at a time through local arrays in fixed-length loops, which
    // compilers turn into vector code; then eight per 64-bit word.
    for (; c + 16 <= count; c += 16) {
        std::uint8_t m[16];
        std::memcpy(m, f + c, 16);
        for (std::uint32_t k = 2; k <= 8; k += 2) {
            std::uint8_t r[16];
            std::memcpy(r, f + c + k, 16);
            QV_VECTOR_LOOP for (std::uint32_t i = 0; i < 16; ++i) m[i] = max_byte(m[i], r[i]);
        }
        std::memcpy(out + c, m, 16);
    }
    for (; c + 8 <= count; c += 8) {
        const std::uint64_t m = max_bytes(max_bytes(load_bytes_64(f + c), load_bytes_64(f + c + 2)),
                                          max_bytes(load_bytes_64(f + c + 4), load_bytes_64(f + c + 6)));
        store_bytes_64(out + c, max_bytes(m, load_bytes_64(f + c + 8)));
    }
    for (; c < count; ++c) {
        std::uint8_t m = f[c];
        for (std::uint32_t k = 2; k <= 8; k += 2) m = max_byte(m, f[c + k]);
        out[c] = m;
    }
}

// 255 - (m - v) per byte is the complement of m - v, and m >= v in every
// byte, so the word's subtraction borrows nothing across bytes.
std::uint64_t texture_word(const std::uint8_t* pixels, const std::uint8_t* const* near, std::uint32_t n,
                           std::uint32_t c) {
    const std::uint64_t v = load_bytes_64(pixels + c);
    std::uint64_t m = v;
    for (std::uint32_t k = 0; k < n; ++k) m = max_bytes(m, load_bytes_64(near[k] + c));
    return ~(m - v);
}

// The sum of the eight bytes of t: byte pairs into four 16-bit sums (at
// most 510 each), then their total in the top 16 bits of the product.
std::uint32_t byte_total(std::uint64_t t) {
    constexpr std::uint64_t EVEN_BYTES = 0x00FF00FF00FF00FFu, WORDS_SUM = 0x0001000100010001u;
    const std::uint64_t pairs = (t & EVEN_BYTES) + ((t >> 8) & EVEN_BYTES);
    return static_cast<std::uint32_t>((pairs * WORDS_SUM) >> 48);
}

std::uint32_t texture_row(const std::uint8_t* pixels, const std::uint8_t* const* near, std::uint32_t n,
                          std::uint32_t count, std::uint32_t* column_sums) {
    std::uint32_t row_sum = 0;
    std::uint32_t c = 0;
    // Sixteen columns per step through local arrays, in loops of fixed
    // length that compilers turn into vector code (the arrays cannot alias
    // the rows or the sums).
    for (; c + 16 <= count; c += 16) {
        std::uint8_t v[16], m[16];
        std::memcpy(v, pixels + c, 16);
        std::memcpy(m, pixels + c, 16);
        for (std::uint32_t k = 0; k < n; ++k) {
            std::uint8_t r[16];
            std::memcpy(r, near[k] + c, 16);
            QV_VECTOR_LOOP for (std::uint32_t i = 0; i < 16; ++i) m[i] = max_byte(m[i], r[i]);
        }
        std::uint8_t t[16];
        QV_VECTOR_LOOP for (std::uint32_t i = 0; i < 16; ++i) t[i] = static_cast<std::uint8_t>(255 - (m[i] - v[i]));
        std::uint32_t sum = 0;
        QV_VECTOR_LOOP for (std::uint32_t i = 0; i < 16; ++i) sum += t[i];
        row_sum += sum;
        if (column_sums != nullptr)
            QV_VECTOR_LOOP for (std::uint32_t i = 0; i < 16; ++i) column_sums[c + i] += t[i];
    }
    for (; c + 8 <= count; c += 8) {
        const std::uint64_t t = texture_word(pixels, near, n, c);
        row_sum += byte_total(t);
        if (column_sums != nullptr) {
            std::uint8_t bytes[8];
            store_bytes_64(bytes, t);
            for (std::uint32_t j = 0; j < 8; ++j) column_sums[c + j] += bytes[j];
        }
    }
    for (; c < count; ++c) {
        const std::uint8_t v = pixels[c];
        std::uint8_t m = v;
        for (std::uint32_t k = 0; k < n; ++k) m = max_byte(m, near[k][c]);
        const auto t = static_cast<std::uint8_t>(255 - (m - v));
        if (column_sums != nullptr) column_sums[c] += t;
        row_sum += t;
    }
    return row_sum;
}

// Every oriented ridge filter is point-symmetric (kernel[r][s] ==
// kernel[6 - r][6 - s]): the two pixels that share a coefficient are added
// first, and zero coefficients are skipped.  Integer sums in any order give
// the same response.
struct ridge_taps {
    std::int16_t weights[RIDGE_KERNEL_SIZE * RIDGE_KERNEL_SIZE];
    const std::uint8_t* first[RIDGE_KERNEL_SIZE * RIDGE_KERNEL_SIZE];
    const std::uint8_t* second[RIDGE_KERNEL_SIZE * RIDGE_KERNEL_SIZE];  // the partner pixel; null when unfolded
    std::int32_t count = 0;
    bool folded = false;
    std::int32_t centre = 0;  // the middle coefficient of a folded kernel
};

ridge_taps taps_at(const std::uint8_t* const* rows, std::int32_t x, std::int32_t code) {
    const ridge_folded_kernel& fold = RIDGE_FOLDED[code];
    constexpr std::int32_t last = RIDGE_KERNEL_SIZE - 1;
    ridge_taps taps;
    taps.folded = fold.symmetric;
    if (fold.symmetric) {
        for (std::int32_t t = 0; t < fold.count; ++t) {
            const std::int32_t r = fold.row[t], c = fold.column[t];
            taps.weights[t] = fold.weight[t];
            taps.first[t] = rows[r] + (x + c - RIDGE_KERNEL_HALF);
            taps.second[t] = rows[last - r] + (x + RIDGE_KERNEL_HALF - c);
        }
        taps.count = fold.count;
        taps.centre = fold.centre;
        return taps;
    }
    const auto& kernel = RIDGE_KERNELS[code];
    for (std::int32_t r = 0; r < RIDGE_KERNEL_SIZE; ++r)
        for (std::int32_t c = 0; c < RIDGE_KERNEL_SIZE; ++c) {
            if (kernel[r][c] == 0) continue;
            taps.weights[taps.count] = kernel[r][c];
            taps.first[taps.count] = rows[r] + (x + c - RIDGE_KERNEL_HALF);
            taps.second[taps.count] = nullptr;
            ++taps.count;
        }
    return taps;
}

// N responses of direction CODE from pixel `at` on: the folded taps
// unrolled when the library is compiled, each a loop of fixed length over
// 16-bit pair sums (at most 510), the shape that compilers turn into
// vector code on every target.  above[r] is row r from column x - 3,
// below[r] row 6 - r from column x + 3.
template <std::int32_t CODE, std::size_t N, std::size_t... TAP>
void ridge_group(const std::uint8_t* const* above, const std::uint8_t* const* below, const std::uint8_t* middle,
                 std::int32_t at, std::uint8_t* out, std::index_sequence<TAP...>) {
    constexpr const ridge_folded_kernel& F = RIDGE_FOLDED[CODE];
    std::int32_t response[N];
    QV_VECTOR_LOOP for (std::size_t i = 0; i < N; ++i) response[i] = F.centre * middle[at + static_cast<std::int32_t>(i)];
    auto add_tap = [&](auto tap) {
        constexpr std::int32_t t = static_cast<std::int32_t>(decltype(tap)::value);
        constexpr std::int32_t r = F.row[t], c = F.column[t], w = F.weight[t];
        const std::uint8_t* a = above[r] + c + at;
        const std::uint8_t* b = below[r] - c + at;
        std::int16_t pair[N];
        QV_VECTOR_LOOP for (std::size_t i = 0; i < N; ++i) pair[i] = static_cast<std::int16_t>(a[i] + b[i]);
        QV_VECTOR_LOOP for (std::size_t i = 0; i < N; ++i) response[i] += w * pair[i];
    };
    (add_tap(std::integral_constant<std::size_t, TAP>{}), ...);
    std::uint8_t* o = out + at;
    QV_VECTOR_LOOP for (std::size_t i = 0; i < N; ++i) o[i] = response[i] > RIDGE_THRESHOLDS[CODE] ? 255 : 0;
}

// Groups of N over a span of at least N; the last group overlaps the one
// before it and writes the same bytes again.
template <std::int32_t CODE, std::size_t N>
void ridge_groups(const std::uint8_t* const* rows, std::int32_t x, std::int32_t count, std::uint8_t* out) {
    const std::uint8_t* above[RIDGE_KERNEL_HALF + 1];
    const std::uint8_t* below[RIDGE_KERNEL_HALF + 1];
    for (std::int32_t r = 0; r <= RIDGE_KERNEL_HALF; ++r) {
        above[r] = rows[r] + x - RIDGE_KERNEL_HALF;
        below[r] = rows[RIDGE_KERNEL_SIZE - 1 - r] + x + RIDGE_KERNEL_HALF;
    }
    constexpr auto taps = std::make_index_sequence<static_cast<std::size_t>(RIDGE_FOLDED[CODE].count)>();
    constexpr auto n = static_cast<std::int32_t>(N);
    for (std::int32_t i = 0;; i += n) {
        if (i + n > count) i = count - n;
        ridge_group<CODE, N>(above, below, rows[RIDGE_KERNEL_HALF] + x, i, out, taps);
        if (i + n == count) return;
    }
}

// Spans of 8 pixels or more of a point-symmetric kernel; false otherwise.
template <std::int32_t CODE>
bool ridge_span_folded(const std::uint8_t* const* rows, std::int32_t x, std::int32_t count, std::uint8_t* out) {
    if constexpr (!RIDGE_FOLDED[CODE].symmetric) {
        return false;
    } else {
        if (count >= 16) {
            ridge_groups<CODE, 16>(rows, x, count, out);
            return true;
        }
        if (count >= 8) {
            ridge_groups<CODE, 8>(rows, x, count, out);
            return true;
        }
        return false;
    }
}

bool ridge_span_folded(const std::uint8_t* const* rows, std::int32_t x, std::int32_t count, std::int32_t code,
                       std::uint8_t* out) {
    switch (code) {
        case 0: return ridge_span_folded<0>(rows, x, count, out);
        case 1: return ridge_span_folded<1>(rows, x, count, out);
        case 2: return ridge_span_folded<2>(rows, x, count, out);
        case 3: return ridge_span_folded<3>(rows, x, count, out);
        case 4: return ridge_span_folded<4>(rows, x, count, out);
        case 5: return ridge_span_folded<5>(rows, x, count, out);
        case 6: return ridge_span_folded<6>(rows, x, count, out);
        default: return ridge_span_folded<7>(rows, x, count, out);
    }
}

void ridge_span(const std::uint8_t* const* rows, std::int32_t x, std::int32_t count, std::int32_t code,
                std::uint8_t* out) {
    if (ridge_span_folded(rows, x, count, code, out)) return;
    const ridge_taps taps = taps_at(rows, x, code);
    const std::int32_t threshold = RIDGE_THRESHOLDS[code];
    const bool folded = taps.folded;
    const std::uint8_t* middle = rows[RIDGE_KERNEL_HALF] + x;
    // Short spans (and a kernel without the symmetry): a chunk of responses
    // at a time, one tap over the whole chunk.
    constexpr std::int32_t CHUNK = 64;
    std::int32_t response[CHUNK];
    for (std::int32_t i0 = 0; i0 < count; i0 += CHUNK) {
        const std::int32_t n = count - i0 < CHUNK ? count - i0 : CHUNK;
        for (std::int32_t i = 0; i < n; ++i) response[i] = taps.centre * middle[i0 + i];
        for (std::int32_t t = 0; t < taps.count; ++t) {
            const std::int32_t w = taps.weights[t];
            const std::uint8_t* a = taps.first[t] + i0;
            if (folded) {
                const std::uint8_t* b = taps.second[t] + i0;
                for (std::int32_t i = 0; i < n; ++i) response[i] += w * (a[i] + b[i]);
            } else {
                for (std::int32_t i = 0; i < n; ++i) response[i] += w * a[i];
            }
        }
        for (std::int32_t i = 0; i < n; ++i) out[i0 + i] = response[i] > threshold ? 255 : 0;
    }
}

// Counts by halving: bits into pairs, pairs into nibbles, nibbles into bytes; the product then
// gathers the four byte counts in the top byte. For 0xB the steps give 6 (pairs of 1 and 2), then
// 3, then 0x03030303, whose top byte is 3.
std::uint32_t bits_set(std::uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0Fu;
    return (v * 0x01010101u) >> 24;
}

// Adds two words to *low bit by bit: *low keeps the sums' low bits, the
// carries come back.
inline std::uint64_t carry_save(std::uint64_t* low, std::uint64_t a, std::uint64_t b) {
    const std::uint64_t u = *low ^ a;
    const std::uint64_t carry = (*low & a) | (u & b);
    *low = u ^ b;
    return carry;
}

// Adds one word to *low bit by bit; the carries come back.
inline std::uint64_t half_add(std::uint64_t* low, std::uint64_t a) {
    const std::uint64_t carry = *low & a;
    *low ^= a;
    return carry;
}

// Bits set per byte, 0..8, of each byte of v.
inline std::uint64_t byte_bit_counts(std::uint64_t v) {
    v -= (v >> 1) & 0x5555555555555555u;
    v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
    return (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
}

// Two placements at a time, one in each 32-bit half of a 64-bit word: the
// mismatching bits of all rows are added bit by bit in carry-save form,
// each bit position's count (at most 24) in five bit planes, and only the
// planes are counted, once per placement pair.  A pair is loaded as one
// word in the host's order and its two counts stored back the same way,
// so each count lands on the placement it came from whatever that order.
void tile_mismatches(const std::uint32_t* const* rows, std::uint32_t row_count, const std::uint32_t* tile_rows,
                     std::uint32_t columns, std::uint16_t* out) {
    std::uint64_t tiles[24];
    for (std::uint32_t k = 0; k < row_count; ++k) tiles[k] = tile_rows[k] * 0x0000000100000001u;
    std::uint32_t c = 0;
    for (; c + 2 <= columns; c += 2) {
        auto mismatch = [rows, &tiles, c](std::uint32_t k) {
            return load_bytes_64(reinterpret_cast<const std::uint8_t*>(rows[k] + c)) ^ tiles[k];
        };
        std::uint64_t ones = 0, twos = 0, fours = 0, eights = 0, sixteens = 0;
        std::uint32_t k = 0;
        for (; k + 4 <= row_count; k += 4) {
            const std::uint64_t twos_a = carry_save(&ones, mismatch(k), mismatch(k + 1));
            const std::uint64_t twos_b = carry_save(&ones, mismatch(k + 2), mismatch(k + 3));
            const std::uint64_t fours_a = carry_save(&twos, twos_a, twos_b);
            sixteens ^= half_add(&eights, half_add(&fours, fours_a));
        }
        for (; k < row_count; ++k)
            sixteens ^= half_add(&eights, half_add(&fours, half_add(&twos, half_add(&ones, mismatch(k)))));
        // Per byte at most 8 x (1 + 2 + 4 + 8 + 16) = 248.
        const std::uint64_t weighted = byte_bit_counts(ones) + (byte_bit_counts(twos) << 1) +
                                       (byte_bit_counts(fours) << 2) + (byte_bit_counts(eights) << 3) +
                                       (byte_bit_counts(sixteens) << 4);
        std::uint64_t sums = (weighted & 0x00FF00FF00FF00FFu) + ((weighted >> 8) & 0x00FF00FF00FF00FFu);
        sums = (sums + (sums >> 16)) & 0x0000FFFF0000FFFFu;
        std::uint32_t counts[2];
        store_bytes_64(reinterpret_cast<std::uint8_t*>(counts), sums);
        out[c] = static_cast<std::uint16_t>(counts[0]);
        out[c + 1] = static_cast<std::uint16_t>(counts[1]);
    }
    for (; c < columns; ++c) {
        std::uint32_t n = 0;
        for (std::uint32_t k = 0; k < row_count; ++k) n += bits_set(rows[k][c] ^ tile_rows[k]);
        out[c] = static_cast<std::uint16_t>(n);
    }
}

// The codes of pixels i .. i + N - 1: each direction's variances in
// fixed-length loops over neighbouring pixels (whose probes are
// neighbouring bytes), the smallest and largest kept by selects rather
// than branches.
template <std::size_t N>
void direction_group(const std::uint8_t* at, const std::ptrdiff_t* offsets, std::uint32_t clear_spread,
                     std::uint8_t* out) {
    std::uint32_t smallest[N], largest[N] = {}, smallest_direction[N] = {};
    QV_VECTOR_LOOP for (std::size_t i = 0; i < N; ++i) smallest[i] = 0xFFFFFFFFu;
    for (std::uint32_t d = 0; d < 8; ++d) {
        std::uint32_t sum[N] = {}, squares[N] = {};
        for (std::size_t k = 0; k < 6; ++k) {
            std::uint8_t probe[N];
            std::memcpy(probe, at + offsets[6 * d + k], N);
            QV_VECTOR_LOOP for (std::size_t i = 0; i < N; ++i) {
                const std::uint32_t v = probe[i];
                sum[i] += v;
                squares[i] += v * v;
            }
        }
        QV_VECTOR_LOOP for (std::size_t i = 0; i < N; ++i) {
            // Never negative: six squares are at least the squared sum over six.
            const std::uint32_t variance = squares[i] - sum[i] * sum[i] / 6;
            const bool less = variance < smallest[i];
            smallest[i] = less ? variance : smallest[i];
            smallest_direction[i] = less ? d : smallest_direction[i];
            largest[i] = variance > largest[i] ? variance : largest[i];
        }
    }
    QV_VECTOR_LOOP for (std::size_t i = 0; i < N; ++i)
        out[i] = largest[i] - smallest[i] < clear_spread ? 0 : static_cast<std::uint8_t>(smallest_direction[i] + 1);
}

void direction_codes(const std::uint8_t* centre, const std::ptrdiff_t* offsets, std::uint32_t count,
                     std::uint32_t clear_spread, std::uint8_t* out) {
    constexpr std::uint32_t GROUP = 16;
    std::uint32_t i = 0;
    for (; i + GROUP <= count; i += GROUP) direction_group<GROUP>(centre + i, offsets, clear_spread, out + i);
    for (; i < count; ++i) direction_group<1>(centre + i, offsets, clear_spread, out + i);
}

std::int32_t magnitude(std::int32_t v) { return v < 0 ? -v : v; }

// The sums of pixels x .. x + N - 1 (p and q from column x - 1): loops of
// a fixed length without branches over local copies of the rows, which
// compilers turn into vector code.
template <std::size_t N>
void gradient_group(const std::uint8_t* p_row, const std::uint8_t* q_row, std::int32_t* sums, std::size_t stride) {
    std::uint8_t p[N + 2], q[N + 2];
    std::memcpy(p, p_row, N + 2);
    std::memcpy(q, q_row, N + 2);
    std::int32_t d[N], v[N], u[N];
    QV_VECTOR_LOOP for (std::size_t i = 0; i < N; ++i) {
        const std::int32_t t = 433 * (p[i + 1] + p[i + 2]) + 67 * (q[i + 1] + q[i + 2]);
        d[i] = q[i + 1] - q[i];
        v[i] = 1000 * q[i + 1] - t;
        u[i] = 1000 * q[i + 2] - t;
    }
    QV_VECTOR_LOOP for (std::size_t i = 0; i < N; ++i) sums[i] += d[i] != 0;
    QV_VECTOR_LOOP for (std::size_t i = 0; i < N; ++i) sums[stride + i] += magnitude(d[i]);
    QV_VECTOR_LOOP for (std::size_t i = 0; i < N; ++i) sums[2 * stride + i] += q[i + 1];
    QV_VECTOR_LOOP for (std::size_t i = 0; i < N; ++i) sums[3 * stride + i] += v[i] != 0;
    QV_VECTOR_LOOP for (std::size_t i = 0; i < N; ++i) sums[4 * stride + i] += magnitude(v[i]);
    QV_VECTOR_LOOP for (std::size_t i = 0; i < N; ++i) sums[5 * stride + i] += u[i] != 0;
    QV_VECTOR_LOOP for (std::size_t i = 0; i < N; ++i) sums[6 * stride + i] += magnitude(u[i]);
}

void gradient_row(const std::uint8_t* p, const std::uint8_t* q, std::uint32_t first, std::uint32_t count,
                  std::int32_t* sums, std::size_t stride) {
    constexpr std::uint32_t GROUP = 16;
    std::uint32_t x = first;
    for (; x + GROUP <= first + count; x += GROUP) gradient_group<GROUP>(p + x - 1, q + x - 1, sums + x, stride);
    for (; x < first + count; ++x) gradient_group<1>(p + x - 1, q + x - 1, sums + x, stride);
}

// (2 + n) / 5 for n <= 1275 as a multiply and a shift.
std::uint16_t fifth_rounded(std::uint16_t n) {
    return static_cast<std::uint16_t>((static_cast<std::uint32_t>(n + 2u) * 13108u) >> 16);
}

// Sixteen means per step through local arrays in fixed-length loops, which
// compilers turn into vector code; the rest by a running sum of five.
void mean5_row(const std::uint8_t* a, std::uint32_t count, std::uint8_t* out) {
    std::uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        std::uint8_t window[20];
        std::memcpy(window, a + i, 20);
        std::uint16_t sum[16];
        QV_VECTOR_LOOP for (std::uint32_t j = 0; j < 16; ++j)
            sum[j] = static_cast<std::uint16_t>(window[j] + window[j + 1] + window[j + 2] + window[j + 3] + window[j + 4]);
        std::uint8_t means[16];
        QV_VECTOR_LOOP for (std::uint32_t j = 0; j < 16; ++j) means[j] = static_cast<std::uint8_t>(fifth_rounded(sum[j]));
        std::memcpy(out + i, means, 16);
    }
    if (i == count) return;
    std::uint32_t sum = 2u + a[i] + a[i + 1] + a[i + 2] + a[i + 3] + a[i + 4];
    out[i] = static_cast<std::uint8_t>(sum / 5u);
    for (++i; i < count; ++i) {
        sum = sum + a[i + 4] - a[i - 1];
        out[i] = static_cast<std::uint8_t>(sum / 5u);
    }
}

void mean5_column_step(std::uint16_t* sums, const std::uint8_t* incoming, const std::uint8_t* outgoing,
                       std::uint32_t count, std::uint8_t* means) {
    std::uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        std::uint16_t s[16];
        std::memcpy(s, sums + i, sizeof s);
        if (incoming != nullptr) {
            std::uint8_t in[16], out[16] = {};
            std::memcpy(in, incoming + i, 16);
            if (outgoing != nullptr) std::memcpy(out, outgoing + i, 16);
            QV_VECTOR_LOOP for (std::uint32_t j = 0; j < 16; ++j) s[j] = static_cast<std::uint16_t>(s[j] + in[j] - out[j]);
            std::memcpy(sums + i, s, sizeof s);
        }
        std::uint8_t m[16];
        QV_VECTOR_LOOP for (std::uint32_t j = 0; j < 16; ++j) m[j] = static_cast<std::uint8_t>(fifth_rounded(s[j]));
        std::memcpy(means + i, m, 16);
    }
    for (; i < count; ++i) {
        if (incoming != nullptr)
            sums[i] = static_cast<std::uint16_t>(sums[i] + incoming[i] - (outgoing != nullptr ? outgoing[i] : 0));
        means[i] = static_cast<std::uint8_t>(fifth_rounded(sums[i]));
    }
}

void fft32_eight(std::int32_t* re, std::int32_t* im) {
    for (int lane = 0; lane < 8; ++lane) {
        std::int32_t r[FFT32_POINTS], i[FFT32_POINTS];
        for (int k = 0; k < FFT32_POINTS; ++k) {
            r[k] = re[8 * k + lane];
            i[k] = im[8 * k + lane];
        }
        fft32_in_place(r, i);
        for (int k = 0; k < FFT32_POINTS; ++k) {
            re[8 * k + lane] = r[k];
            im[8 * k + lane] = i[k];
        }
    }
}

std::int32_t rising_edge(const std::uint8_t* row, std::int32_t from, std::int32_t to) {
    for (std::int32_t x = from; x < to; ++x)
        if (row[x] == 255 && row[x - 1] == 0) return x;
    return to;
}

// values[0] is read before the loop, so count must not be 0. The strict comparison keeps the
// earliest of equal values.
std::uint16_t first_minimum(const std::uint16_t* values, std::uint32_t count, std::uint32_t* index) {
    std::uint16_t least = values[0];
    *index = 0;
    for (std::uint32_t i = 1; i < count; ++i)
        if (values[i] < least) {
            least = values[i];
            *index = i;
        }
    return least;
}

void turned_samples(const turned_row& row, std::uint32_t count, std::uint8_t* out) {
    // Copied into locals: the byte stores could otherwise alias the row and
    // force a reload at every sample.
    const std::uint8_t* const base = row.base;
    const std::uint32_t stride = row.stride, origin = row.origin, x_step = row.x_step, y_step = row.y_step;
    std::uint32_t x = row.x, y = row.y;
    auto at = [=](std::uint32_t xn, std::uint32_t yn) { return base[origin + (yn >> 16) * stride + (xn >> 16)]; };
    std::uint32_t n = 0;
    // Four at a time, so that the loop's own count and test are shared.
    for (; n + 4 <= count; n += 4, out += 4) {
        out[0] = at(x, y);
        out[1] = at(x + x_step, y + y_step);
        out[2] = at(x + 2 * x_step, y + 2 * y_step);
        out[3] = at(x + 3 * x_step, y + 3 * y_step);
        x += 4 * x_step;
        y += 4 * y_step;
    }
    for (; n < count; ++n, ++out) {
        *out = at(x, y);
        x += x_step;
        y += y_step;
    }
}

// The word rolls on by one byte per group.
void byte_windows(const std::uint8_t* row, std::uint32_t groups, std::uint32_t* out) {
    if (groups == 0) return;
    std::uint32_t word = load_big_endian_32(row);
    for (std::uint32_t k = 0; k < groups; ++k, out += 8) {
        for (std::uint32_t m = 0; m < 8; ++m) out[m] = (word >> (8 - m)) & 0xFFFFFFu;
        if (k + 1 < groups) word = word << 8 | row[k + 4];
    }
}

const kernel_table SCALAR = {"scalar",        max5_step2,   texture_row, ridge_span,        tile_mismatches,
                             direction_codes, gradient_row, mean5_row,   mean5_column_step, fft32_eight,
                             rising_edge,     first_minimum, turned_samples, byte_windows};

}  // namespace

const kernel_table* scalar_kernel_table() { return &SCALAR; }

}  // namespace qv
