// Small kernels that several stages must compute identically, because the
// card side computes them the same way: bit counts, tile rows, the packing
// to half resolution, and the truncated value of pi.
#pragma once
#include <cstddef>
#include <cstdint>
#include "common/byte_order.h"

namespace qv {

// The value of pi the card side works with, cut after 14 decimals.
constexpr double TRUNCATED_PI = 3.14159265358979;

// Entry v: the number of set bits of the byte v.  Constant, so that
// concurrent callers share nothing writable.
struct byte_bit_count_table {
    std::uint8_t ones[256];
    constexpr byte_bit_count_table() : ones() {
        for (int v = 0; v < 256; ++v) {
            int n = 0;
            for (int b = v; b != 0; b >>= 1) n += b & 1;
            ones[v] = static_cast<std::uint8_t>(n);
        }
    }
};
inline constexpr byte_bit_count_table BYTE_BIT_COUNTS{};

constexpr std::uint32_t set_bits_of_byte(std::uint32_t byte) { return BYTE_BIT_COUNTS.ones[byte & 0xFFu]; }
constexpr std::uint32_t zero_bits_of_byte(std::uint32_t byte) { return 8u - set_bits_of_byte(byte); }

// Set bits of a 32-bit word, a byte at a time.
constexpr std::uint32_t count_set_bits(std::uint32_t v) {
    return set_bits_of_byte(v) + set_bits_of_byte(v >> 8) + set_bits_of_byte(v >> 16) +
           set_bits_of_byte(v >> 24);
}

// One row of a ridge tile: 24 samples, leftmost in bit 23.
constexpr std::uint32_t TILE_ROW_MASK = 0xFFFFFFu;

// Row r of a tile of 3-byte rows.
inline std::uint32_t tile_row_bits(const std::uint8_t* tile, std::uint32_t r) {
    return load_big_endian_24(tile + 3 * r);
}

// Samples in which two 24-sample rows agree, 0..24.
constexpr std::uint32_t agreeing_samples(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t x = (a ^ b) & TILE_ROW_MASK;
    return zero_bits_of_byte(x) + zero_bits_of_byte(x >> 8) + zero_bits_of_byte(x >> 16);
}

// f^3 a + f^2 b + f c + d of the four 16-bit lanes a, b, c, d of w (a
// lowest): exact while nothing carries out of a lane.
inline std::uint64_t horner_of_lanes(std::uint64_t w, std::uint64_t f) {
    constexpr std::uint64_t HALVES = 0x0000FFFF0000FFFFull;
    const std::uint64_t pairs = f * (w & HALVES) + ((w >> 16) & HALVES);  // f a + b, f c + d
    return f * f * (pairs & 0xFFFFFFFFu) + (pairs >> 32);
}

constexpr std::uint64_t EVEN_BYTES = 0x00FF00FF00FF00FFull;

// Eight samples packed by doubling and adding in eight bits, first sample
// highest: 128 e0 + 64 e1 + .. + e7 modulo 256.  A sample of 255 (padding
// or rotation fill) is added as the number, not as one set bit, as the card
// side does.  The sums are exact in the lanes of one word and only the
// last is cut to eight bits, so the bytes are those of adding one by one.
inline std::uint8_t pack_eight_samples(const std::uint8_t* e) {
    const std::uint64_t w = load_little_endian_64(e);
    const std::uint64_t pairs = 2 * (w & EVEN_BYTES) + ((w >> 8) & EVEN_BYTES);  // 2 e0 + e1, ..
    return static_cast<std::uint8_t>(horner_of_lanes(pairs, 4) & 0xFFu);
}

// Packs out_bytes bytes of every second sample of a full-resolution row
// (samples 0, 2, 4, ...), leftmost sample in the top bit, as
// pack_eight_samples packs.  Reads row[0 .. 16 out_bytes).
inline void pack_half_resolution_row(const std::uint8_t* row, std::uint32_t out_bytes,
                                     std::uint8_t* out) {
    for (std::uint32_t k = 0; k < out_bytes; ++k) {
        const std::uint8_t* s = row + 16 * k;
        const std::uint64_t first = horner_of_lanes(load_little_endian_64(s) & EVEN_BYTES, 2);
        const std::uint64_t second = horner_of_lanes(load_little_endian_64(s + 8) & EVEN_BYTES, 2);
        out[k] = static_cast<std::uint8_t>((16 * first + second) & 0xFFu);
    }
}

}  // namespace qv
