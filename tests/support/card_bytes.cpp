/*
 * Joins byte vectors and encodes single tag-length-value elements; nested structures come from
 * passing one result as the value of another.
 */
#include "support/card_bytes.h"

namespace qv_test {

bytes concat(std::initializer_list<bytes> parts) {
    bytes all;
    for (const bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

bytes tlv(std::uint8_t tag, const bytes& value) {
    bytes out{tag};
    const std::size_t n = value.size();
    // 127 bytes give 7F, 200 give 81 C8, 438 give 82 01 B6; value must stay below 65536 bytes.
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n & 0xFF));
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

}  // namespace qv_test
