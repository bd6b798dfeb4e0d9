// The portable reference of every kernel: plain C++ without intrinsics,
// written for speed only where the arithmetic stays exactly the same.  The
// other variants must give the same bytes.
#include "common/byte_order.h"
#include "kernels/ridge_filter_tables.h"
#include "kernels/fft32_transform.h"
#include "kernels/kernel_variants.h"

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
std::uint32_t texture_row(const std::uint8_t* pixels, const std::uint8_t* const* near, std::uint32_t n,
                          std::uint32_t count, std::uint32_t* column_sums) {
    constexpr std::uint64_t EVEN_BYTES = 0x00FF00FF00FF00FFu, WORDS_SUM = 0x0001000100010001u;
    std::uint32_t row_sum = 0;
    std::uint32_t c = 0;
    for (; c + 8 <= count; c += 8) {
        const std::uint64_t v = load_bytes_64(pixels + c);
        std::uint64_t m = v;
        for (std::uint32_t k = 0; k < n; ++k) m = max_bytes(m, load_bytes_64(near[k] + c));
        const std::uint64_t t = ~(m - v);
        // Byte pairs into four 16-bit sums (at most 510 each), then their
        // total in the top 16 bits of the product.
        const std::uint64_t pairs = (t & EVEN_BYTES) + ((t >> 8) & EVEN_BYTES);
        row_sum += static_cast<std::uint32_t>((pairs * WORDS_SUM) >> 48);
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
void ridge_span(const std::uint8_t* const* rows, std::int32_t x, std::int32_t count, std::int32_t code,
                std::uint8_t* out) {
    const auto& kernel = RIDGE_KERNELS[code];
    const std::int32_t threshold = RIDGE_THRESHOLDS[code];
    constexpr std::int32_t last = RIDGE_KERNEL_SIZE - 1;
    bool folded = true;
    for (std::int32_t r = 0; r < RIDGE_KERNEL_SIZE; ++r)
        for (std::int32_t c = 0; c < RIDGE_KERNEL_SIZE; ++c)
            if (kernel[r][c] != kernel[last - r][last - c]) folded = false;
    std::int32_t weights[RIDGE_KERNEL_SIZE * RIDGE_KERNEL_SIZE];
    const std::uint8_t* first[RIDGE_KERNEL_SIZE * RIDGE_KERNEL_SIZE];
    const std::uint8_t* second[RIDGE_KERNEL_SIZE * RIDGE_KERNEL_SIZE];
    std::int32_t taps = 0;
    // Taps in row-major order up to the centre (folded) or over the whole kernel.
    const std::int32_t tap_end = folded ? RIDGE_KERNEL_HALF * RIDGE_KERNEL_SIZE + RIDGE_KERNEL_HALF
                                        : RIDGE_KERNEL_SIZE * RIDGE_KERNEL_SIZE;
    for (std::int32_t t = 0; t < tap_end; ++t) {
        const std::int32_t r = t / RIDGE_KERNEL_SIZE, c = t % RIDGE_KERNEL_SIZE;
        if (kernel[r][c] == 0) continue;
        weights[taps] = kernel[r][c];
        first[taps] = rows[r] + (x + c - RIDGE_KERNEL_HALF);
        second[taps] = folded ? rows[last - r] + (x + RIDGE_KERNEL_HALF - c) : nullptr;
        ++taps;
    }
    const std::int32_t centre = folded ? kernel[RIDGE_KERNEL_HALF][RIDGE_KERNEL_HALF] : 0;
    const std::uint8_t* middle = rows[RIDGE_KERNEL_HALF] + x;
    // A chunk of responses at a time, one tap over the whole chunk: the
    // inner loops stream along the rows with no per-pixel reload of the
    // taps.
    constexpr std::int32_t CHUNK = 64;
    std::int32_t response[CHUNK];
    for (std::int32_t i0 = 0; i0 < count; i0 += CHUNK) {
        const std::int32_t n = count - i0 < CHUNK ? count - i0 : CHUNK;
        for (std::int32_t i = 0; i < n; ++i) response[i] = centre * middle[i0 + i];
        for (std::int32_t t = 0; t < taps; ++t) {
            const std::int32_t w = weights[t];
            const std::uint8_t* a = first[t] + i0;
            if (folded) {
                const std::uint8_t* b = second[t] + i0;
                for (std::int32_t i = 0; i < n; ++i) response[i] += w * (a[i] + b[i]);
            } else {
                for (std::int32_t i = 0; i < n; ++i) response[i] += w * a[i];
            }
        }
        for (std::int32_t i = 0; i < n; ++i) out[i0 + i] = response[i] > threshold ? 255 : 0;
    }
}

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

// The six probes of a direction unrolled, the smallest and largest kept
// by selects rather than branches.
void direction_codes(const std::uint8_t* centre, const std::ptrdiff_t* offsets, std::uint32_t count,
                     std::uint32_t clear_spread, std::uint8_t* out) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* at = centre + i;
        std::uint32_t smallest = 0xFFFFFFFFu, largest = 0, smallest_direction = 0;
        for (std::uint32_t d = 0; d < 8; ++d) {
            const std::ptrdiff_t* o = offsets + 6 * d;
            const std::uint32_t v0 = at[o[0]], v1 = at[o[1]], v2 = at[o[2]], v3 = at[o[3]], v4 = at[o[4]],
                                v5 = at[o[5]];
            const std::uint32_t sum = v0 + v1 + v2 + v3 + v4 + v5;
            const std::uint32_t squares = v0 * v0 + v1 * v1 + v2 * v2 + v3 * v3 + v4 * v4 + v5 * v5;
            // Never negative: six squares are at least the squared sum over six.
            const std::uint32_t variance = squares - sum * sum / 6;
            const bool less = variance < smallest;
            smallest = less ? variance : smallest;
            smallest_direction = less ? d : smallest_direction;
            largest = variance > largest ? variance : largest;
        }
        out[i] = largest - smallest < clear_spread ? 0 : static_cast<std::uint8_t>(smallest_direction + 1);
    }
}

std::int32_t magnitude(std::int32_t v) { return v < 0 ? -v : v; }

void gradient_row(const std::uint8_t* p, const std::uint8_t* q, std::uint32_t first, std::uint32_t count,
                  std::int32_t* sums, std::size_t stride) {
    for (std::uint32_t x = first; x < first + count; ++x) {
        const std::int32_t d = q[x] - q[x - 1];
        const std::int32_t t = 433 * (p[x] + p[x + 1]) + 67 * (q[x] + q[x + 1]);
        const std::int32_t v = 1000 * q[x] - t;
        const std::int32_t u = 1000 * q[x + 1] - t;
        sums[x] += d != 0;
        sums[stride + x] += magnitude(d);
        sums[2 * stride + x] += q[x];
        sums[3 * stride + x] += v != 0;
        sums[4 * stride + x] += magnitude(v);
        sums[5 * stride + x] += u != 0;
        sums[6 * stride + x] += magnitude(u);
    }
}

// A running sum of five: one byte in and one out per step.
void mean5_row(const std::uint8_t* a, std::uint32_t count, std::uint8_t* out) {
    if (count == 0) return;
    std::uint32_t sum = 2u + a[0] + a[1] + a[2] + a[3] + a[4];
    out[0] = static_cast<std::uint8_t>(sum / 5u);
    for (std::uint32_t i = 1; i < count; ++i) {
        sum = sum + a[i + 4] - a[i - 1];
        out[i] = static_cast<std::uint8_t>(sum / 5u);
    }
}

void mean5_column_step(std::uint16_t* sums, const std::uint8_t* incoming, const std::uint8_t* outgoing,
                       std::uint32_t count, std::uint8_t* means) {
    for (std::uint32_t i = 0; i < count; ++i) {
        if (incoming != nullptr)
            sums[i] = static_cast<std::uint16_t>(sums[i] + incoming[i] - (outgoing != nullptr ? outgoing[i] : 0));
        means[i] = static_cast<std::uint8_t>((2u + sums[i]) / 5u);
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

const kernel_table SCALAR = {"scalar",        max5_step2,   texture_row, ridge_span,        tile_mismatches,
                             direction_codes, gradient_row, mean5_row,   mean5_column_step, fft32_eight,
                             rising_edge,     first_minimum};

}  // namespace

const kernel_table* scalar_kernel_table() { return &SCALAR; }

}  // namespace qv
