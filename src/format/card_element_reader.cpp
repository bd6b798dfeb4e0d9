#include "format/card_element_reader.h"

#include "common/byte_order.h"

namespace qv {

card_element_length read_card_element_length(const std::uint8_t* p, std::uint32_t available) {
    if (available >= 2 && p[1] <= 0x7F) return {p[1], 2};
    if (available >= 3 && p[1] == 0x81) return {p[2], 3};
    if (available >= 4 && p[1] == 0x82) return {load_big_endian_16(p + 2), 4};
    return {0, 0};
}

result read_card_outer_element(const std::uint8_t* buffer, std::uint32_t size, card_element_length* outer) {
    *outer = read_card_element_length(buffer, size);
    if (outer->header_size == 0 || outer->length > size - outer->header_size || outer->length == 0)
        return QV_ERR_WRONG_PREFIX;
    if (buffer[outer->header_size] != FORMAT_VERSION) return QV_ERR_WRONG_PREFIX;
    return QV_OK;
}

}  // namespace qv
