// BER-TLV elements: one- or two-byte tags, short or 0x81..0x83 lengths.
#pragma once
#include <cstdint>

#include "common/result_codes.h"

namespace qv {

// Reads the element at p (before end).  3 no data, 4 cut short or refused
// length form, 0 success; outputs written only on success and when given.
result read_tlv_header(const std::uint8_t* p, const std::uint8_t* end, std::uint32_t* tag,
                       std::uint32_t* length, const std::uint8_t** value);

// Element n (from 0) of a sequence.  14 null buffer or fewer elements,
// else the reader's code for the first unreadable element.
result find_tlv_element(const std::uint8_t* buffer, std::uint32_t size, std::uint32_t n,
                        std::uint32_t* tag, std::uint32_t* length, const std::uint8_t** value);

// New buffer = prefix followed by the element (tag, length, value).
// 14 bad arguments (length >= 2^24, tag >= 0x10000, ...), 9 out of memory.
result append_tlv(const std::uint8_t* prefix, std::uint32_t prefix_length, std::uint32_t tag,
                  std::uint32_t length, const std::uint8_t* value, std::uint8_t** out,
                  std::uint32_t* out_length);

}  // namespace qv
