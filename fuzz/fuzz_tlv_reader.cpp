// The BER-TLV reader: one element at the start, and element n of the
// sequence (n from the first byte), on exact-size buffers.
#include <cstdint>

#include "format/tlv.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte only chooses the element, 0..15 (0x12 gives 2); the buffer starts after it.
    const std::uint32_t n = data[0] % 16;
    const qv_fuzz::exact_copy bytes(data + 1, size - 1);
    const std::uint8_t* begin = bytes.data();
    // A one-byte input leaves no buffer, so the reader gets the empty range null..null.
    const std::uint8_t* end = begin == nullptr ? nullptr : begin + bytes.size();

    std::uint32_t tag = 0, length = 0;
    const std::uint8_t* value = nullptr;
    qv::result r = qv::read_tlv_header(begin, end, &tag, &length, &value);
    qv_fuzz::require_code(r, {QV_OK, QV_ERR_NO_DATA, QV_ERR_MALFORMED}, "read_tlv_header");
    if (r == QV_OK) {
        // The value lies strictly after begin because tag and length come first. It may equal end
        // when the element is empty.
        qv_fuzz::require(value > begin && value <= end, "value inside the buffer");
        // Comparing with the bytes left avoids forming a pointer past the buffer from a length
        // that is too large.
        qv_fuzz::require(length <= static_cast<std::uint32_t>(end - value), "value ends inside the buffer");
        qv_fuzz::require(tag <= 0xFFFF, "tags of one or two bytes");
    }

    r = qv::find_tlv_element(begin, static_cast<std::uint32_t>(bytes.size()), n, &tag, &length, &value);
    qv_fuzz::require_code(r, {QV_OK, QV_ERR_MALFORMED, QV_ERR_BAD_ARGUMENT}, "find_tlv_element");
    if (r == QV_OK) {
        qv_fuzz::require(value > begin && value <= end, "element value inside the buffer");
        qv_fuzz::require(length <= static_cast<std::uint32_t>(end - value), "element ends inside the buffer");
    } else {
        // The variables may still hold the first call's results, so this shows that
        // find_tlv_element itself clears them.
        qv_fuzz::require(tag == 0 && length == 0 && value == nullptr, "outputs cleared on failure");
    }
    return 0;
}
