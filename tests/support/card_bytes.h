// Byte strings as the tests build and take apart the card's formats.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace qv_test {

using bytes = std::vector<std::uint8_t>;

// The parts one after the other.
bytes concat(std::initializer_list<bytes> parts);

// One element: tag (one byte), length in the short or 0x81 / 0x82 form, value.
bytes tlv(std::uint8_t tag, const bytes& value);

}  // namespace qv_test
