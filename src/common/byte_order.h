// Several bytes read as one number, or a number written as bytes: always
// most significant byte first, the order of every card format, and built
// from single bytes so that the host's own byte order never shows.  Every
// multi-byte load or store of the library goes through these (or, for
// byte lanes whose order cancels out, through load_bytes_64 below).
#pragma once
#include <cstdint>
#include <cstring>

namespace qv {

inline std::uint32_t load_big_endian_16(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 8 | p[1];
}

inline std::uint32_t load_big_endian_24(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

inline std::uint32_t load_big_endian_32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The low 16 bits of v.
inline void store_big_endian_16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

inline void store_big_endian_32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    store_big_endian_16(p + 2, v);
}

// Eight bytes as one number, least significant byte first (byte j in bits
// 8j .. 8j + 7): for picking lanes by their place in memory.
inline std::uint64_t load_little_endian_64(const std::uint8_t* p) {
    // Written out so that compilers make it one load on a little-endian host.
    return static_cast<std::uint64_t>(p[0]) | static_cast<std::uint64_t>(p[1]) << 8 |
           static_cast<std::uint64_t>(p[2]) << 16 | static_cast<std::uint64_t>(p[3]) << 24 |
           static_cast<std::uint64_t>(p[4]) << 32 | static_cast<std::uint64_t>(p[5]) << 40 |
           static_cast<std::uint64_t>(p[6]) << 48 | static_cast<std::uint64_t>(p[7]) << 56;
}

// Eight bytes as one word in the host's own order, for work on the bytes as
// eight separate lanes (a maximum, a difference without borrows): each lane
// goes back to the byte it came from through store_bytes_64, so the order
// cancels out.  Never for reading a number.
inline std::uint64_t load_bytes_64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_bytes_64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, sizeof v); }

}  // namespace qv
