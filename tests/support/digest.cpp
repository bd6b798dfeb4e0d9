/*
 * Feeds integers, byte vectors and strings into one running state byte by byte, so the order of
 * the calls is part of the result.
 */
#include "support/digest.h"

namespace qv_test {

digest& digest::add(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int shift = 0; shift < 32; shift += 8) add_byte(static_cast<std::uint8_t>(u >> shift));
    return *this;
}

digest& digest::add(const std::vector<std::uint8_t>& b) {
    // The length goes first to keep boundaries: {1} then {2} feeds other bytes than {1, 2}.
    add(static_cast<std::int32_t>(b.size()));
    for (std::uint8_t x : b) add_byte(x);
    return *this;
}

digest& digest::add(const std::string& s) {
    add(static_cast<std::int32_t>(s.size()));
    for (char c : s) add_byte(static_cast<std::uint8_t>(c));
    return *this;
}

std::string digest::hex() const {
    static const char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 0; i < 16; ++i) out[static_cast<std::size_t>(i)] = digits[(state_ >> (60 - 4 * i)) & 0xF];
    return out;
}

}  // namespace qv_test
