// BER-TLV elements: one- or two-byte tags, short or 0x81..0x83 lengths.
// Every card byte string is written with these, and read with them on the
// host; only the tile comparison reads as the card itself does, with the
// narrower rules of card_element_reader.h.
#pragma once
#include <cstdint>

#include "common/result_codes.h"

namespace qv {

// Reads the element at p (before end).  QV_ERR_NO_DATA no data,
// QV_ERR_MALFORMED cut short or refused length form, QV_OK success;
// outputs written only on success and when given.
result read_tlv_header(const std::uint8_t* p, const std::uint8_t* end, std::uint32_t* tag,
                       std::uint32_t* length, const std::uint8_t** value);

// Element n (from 0) of a sequence.  QV_ERR_BAD_ARGUMENT null buffer or
// fewer elements,
// else the reader's code for the first unreadable element.
result find_tlv_element(const std::uint8_t* buffer, std::uint32_t size, std::uint32_t n,
                        std::uint32_t* tag, std::uint32_t* length, const std::uint8_t** value);

// New buffer = prefix followed by the element (tag, length, value).
// QV_ERR_BAD_ARGUMENT bad arguments (length >= 2^24, tag >= 0x10000, ...),
// QV_ERR_NO_MEMORY out of memory.
result append_tlv(const std::uint8_t* prefix, std::uint32_t prefix_length, std::uint32_t tag,
                  std::uint32_t length, const std::uint8_t* value, std::uint8_t** out,
                  std::uint32_t* out_length);

// The one element builder of every writer: a growing string of inner
// elements, then the outer element around them.  Each append replaces the
// string by a longer copy; the string is wiped and released with the
// builder, however the writer ends.
class tlv_builder {
public:
    tlv_builder() = default;
    ~tlv_builder();
    tlv_builder(const tlv_builder&) = delete;
    tlv_builder& operator=(const tlv_builder&) = delete;

    // Appends one element; append_tlv's codes.  A failed append leaves the
    // string as it was.
    result append(std::uint32_t tag, std::uint32_t length, const std::uint8_t* value);

    // New buffer *out = the element `tag` whose value is the prefix bytes
    // followed by the string.  QV_ERR_NO_MEMORY out of memory, else
    // append_tlv's codes.
    result wrap(std::uint32_t tag, const std::uint8_t* prefix, std::uint32_t prefix_length,
                std::uint8_t** out, std::uint32_t* out_length) const;

    std::uint32_t length() const { return length_; }

private:
    std::uint8_t* bytes_ = nullptr;
    std::uint32_t length_ = 0;
};

}  // namespace qv
