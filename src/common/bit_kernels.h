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

// Packs out_bytes bytes of every second sample of a full-resolution row
// (samples 0, 2, 4, ...), leftmost sample in the top bit.  Doubling and
// adding in eight bits: a sample of 255 (padding or rotation fill) is
// added as the number, not as one set bit, as the card side does.
inline void pack_half_resolution_row(const std::uint8_t* row, std::uint32_t out_bytes,
                                     std::uint8_t* out) {
    for (std::uint32_t k = 0; k < out_bytes; ++k) {
        std::uint32_t byte = 0;
        for (std::uint32_t m = 0; m < 8; ++m) byte = (byte * 2u + row[16 * k + 2 * m]) & 0xFFu;
        out[k] = static_cast<std::uint8_t>(byte);
    }
}

}  // namespace qv
