// Whole-image byte maps of the extraction, eight pixels per 64-bit word.
// Each lane is one pixel and goes back to its own byte, so the host's byte
// order cancels out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/byte_order.h"

namespace qv {

namespace pixel_lanes {

constexpr std::uint64_t LOW_SEVEN_BITS = 0x7F7F7F7F7F7F7F7Fu;
constexpr std::uint64_t TOP_BITS = 0x8080808080808080u;

// The top bit of every lane whose byte is not zero (no carry leaves a lane).
inline std::uint64_t nonzero(std::uint64_t v) { return (((v & LOW_SEVEN_BITS) + LOW_SEVEN_BITS) | v) & TOP_BITS; }

// to[i] = lanes applied to from[i] for i < count; from and to may be the
// same buffer.  The last partial word goes through a zeroed copy, so no
// byte outside the count is read or written.
template <typename Lanes>
void map(const std::uint8_t* from, std::uint8_t* to, std::size_t count, Lanes lanes) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) store_bytes_64(to + i, lanes(load_bytes_64(from + i)));
    if (i == count) return;
    std::uint8_t tail[8] = {};
    std::memcpy(tail, from + i, count - i);
    store_bytes_64(tail, lanes(load_bytes_64(tail)));
    std::memcpy(to + i, tail, count - i);
}

}  // namespace pixel_lanes

// to[i] = 255 - from[i].
inline void invert_pixels(const std::uint8_t* from, std::uint8_t* to, std::size_t count) {
    pixel_lanes::map(from, to, count, [](std::uint64_t v) { return ~v; });
}

// p[i] = 255 where it was 0, else 0.
inline void flip_ridge_pixels(std::uint8_t* p, std::size_t count) {
    pixel_lanes::map(p, p, count, [](std::uint64_t v) {
        return ((pixel_lanes::nonzero(v) ^ pixel_lanes::TOP_BITS) >> 7) * 0xFFu;
    });
}

// p[i] = 1 where it was not 0, else 0.
inline void mark_background_pixels(std::uint8_t* p, std::size_t count) {
    pixel_lanes::map(p, p, count, [](std::uint64_t v) { return pixel_lanes::nonzero(v) >> 7; });
}

}  // namespace qv
