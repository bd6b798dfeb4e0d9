// A 64-bit FNV-1a digest of a stream of values, for comparing outputs with
// a committed list without storing the outputs themselves.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv_test {

class digest {
public:
    digest& add_byte(std::uint8_t b) {
        state_ = (state_ ^ b) * 0x100000001B3ull;
        return *this;
    }
    // Four bytes, least significant first.
    digest& add(std::int32_t v);
    // The length (as above), then the bytes.
    digest& add(const std::vector<std::uint8_t>& b);
    digest& add(const std::string& s);
    std::uint64_t value() const { return state_; }
    // Sixteen lowercase hexadecimal digits.
    std::string hex() const;

private:
    std::uint64_t state_ = 0xCBF29CE484222325ull;
};

}  // namespace qv_test
