// Elements read by the card's own rules, which are narrower than the host's
// reader (tlv.h): one-byte tags, only the length forms 00..7F, 81 and 82,
// and a walk of inner elements bounded as the card bounds it.  The host's
// comparison reads with these so that it accepts and refuses exactly the
// byte strings a card does.
#pragma once
#include <cstdint>

#include "common/result_codes.h"
#include "format/card_format.h"

namespace qv {

struct card_element_length {
    std::uint32_t length;
    std::uint32_t header_size;  // tag plus length field; 0 for a refused form
};

// The length of the element whose one-byte tag is at p, with `available`
// bytes from p on.  header_size 0 when the length form is not 00..7F, 81
// or 82, or its bytes are not there.
card_element_length read_card_element_length(const std::uint8_t* p, std::uint32_t available);

// The outer element at the buffer's start: its value must be non-empty,
// lie inside the buffer and begin with the form byte.  QV_ERR_WRONG_PREFIX
// otherwise.
result read_card_outer_element(const std::uint8_t* buffer, std::uint32_t size, card_element_length* outer);

// Walks the inner elements of an outer element whose value ends at
// value_end (counted from the buffer's start), from `offset` on, calling
// visit(tag, value, length) for each.  The card walks while the offset does
// not pass the outer element's length, counted from the buffer's start
// too, not from its value: that bound is part of what the card accepts.
// Each element must lie inside the outer element.  QV_ERR_WRONG_PREFIX for
// a refused length form or an element that runs past the outer element.
template <typename Visit>
result walk_card_elements(const std::uint8_t* buffer, std::uint32_t offset, std::uint32_t outer_length,
                          std::uint32_t value_end, Visit visit) {
    while (offset <= outer_length) {
        if (offset >= value_end) return QV_ERR_WRONG_PREFIX;
        const card_element_length e = read_card_element_length(buffer + offset, value_end - offset);
        if (e.header_size == 0 || e.length > value_end - offset - e.header_size) return QV_ERR_WRONG_PREFIX;
        visit(buffer[offset], buffer + offset + e.header_size, e.length);
        offset += e.header_size + e.length;
    }
    return QV_OK;
}

}  // namespace qv
