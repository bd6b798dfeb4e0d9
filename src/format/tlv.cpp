/*
 * Reads and builds tag-length-value elements in byte buffers. Reading does not copy:
 * find_tlv_element walks the elements of one level by calling read_tlv_header and hands back a
 * pointer into the caller's buffer, so nested elements need a further call on the value. Writing
 * makes a new buffer: append_tlv copies a prefix and adds one element, and tlv_builder repeats
 * this to collect elements until wrap puts them inside an outer one. Buffers handed out belong to
 * the caller, who releases them with qv_release.
 */
#include "format/tlv.h"

#include <cstddef>
#include <cstring>

#include "common/allocation.h"

namespace qv {

namespace {

constexpr std::uint32_t LARGEST_LENGTH = 0xFFFFFFu;  // three length bytes
constexpr std::uint32_t LARGEST_TAG = 0xFFFFu;       // two tag bytes

}  // namespace

result read_tlv_header(const std::uint8_t* p, const std::uint8_t* end, std::uint32_t* tag,
                       std::uint32_t* length, const std::uint8_t** value) {
    if (p == nullptr || end == nullptr || p >= end) return QV_ERR_NO_DATA;
    // Every step below compares against the bytes remaining, so no pointer
    // beyond `end` is ever formed, whatever the length bytes say.
    std::uint32_t t = *p++;
    // Low five bits all set announce a second tag byte: 7F 49 is read as tag 0x7F49.
    if ((t & 0x1Fu) == 0x1Fu) {
        if (p >= end) return QV_ERR_MALFORMED;
        t = t * 256u + *p++;
    }
    if (p >= end) return QV_ERR_MALFORMED;
    // Below 0x80 this byte is the length itself; 0x81 to 0x83 give the number of length bytes that
    // follow, so 82 01 2C is 300. At most three are taken, so n cannot overflow.
    const std::uint32_t first = *p++;
    std::uint32_t n = 0;
    if (first < 0x80u) {
        n = first;
    } else if (first >= 0x84u) {
        return QV_ERR_MALFORMED;
    } else {
        for (std::uint32_t i = 0; i < first - 0x80u; ++i) {
            if (p >= end) return QV_ERR_MALFORMED;
            n = n * 256u + *p++;
        }
    }
    if (static_cast<std::size_t>(end - p) < n) return QV_ERR_MALFORMED;
    if (tag != nullptr) *tag = t;
    if (length != nullptr) *length = n;
    if (value != nullptr) *value = p;
    return QV_OK;
}

// n counts from 0. Each element before the wanted one has to be readable too, since its length
// leads to the next. An empty buffer gives QV_ERR_BAD_ARGUMENT.
result find_tlv_element(const std::uint8_t* buffer, std::uint32_t size, std::uint32_t n,
                        std::uint32_t* tag, std::uint32_t* length, const std::uint8_t** value) {
    if (tag != nullptr) *tag = 0;
    if (length != nullptr) *length = 0;
    if (value != nullptr) *value = nullptr;
    if (buffer == nullptr) return QV_ERR_BAD_ARGUMENT;
    const std::uint8_t* p = buffer;
    const std::uint8_t* const end = buffer + size;
    for (std::uint32_t i = 0; p < end; ++i) {
        std::uint32_t t = 0, l = 0;
        const std::uint8_t* v = nullptr;
        const result r = read_tlv_header(p, end, &t, &l, &v);
        if (r != QV_OK) return r;
        if (i == n) {
            if (tag != nullptr) *tag = t;
            if (length != nullptr) *length = l;
            if (value != nullptr) *value = v;
            return QV_OK;
        }
        p = v + l;  // the reader checked that the value ends inside the buffer
    }
    // The walk only ever stops exactly at the end: fewer than n + 1 elements.
    return QV_ERR_BAD_ARGUMENT;
}

result append_tlv(const std::uint8_t* prefix, std::uint32_t prefix_length, std::uint32_t tag,
                  std::uint32_t length, const std::uint8_t* value, std::uint8_t** out,
                  std::uint32_t* out_length) {
    if (out != nullptr) *out = nullptr;
    if (out_length != nullptr) *out_length = 0;
    if (out == nullptr || out_length == nullptr) return QV_ERR_BAD_ARGUMENT;
    if (prefix_length != 0 && prefix == nullptr) return QV_ERR_BAD_ARGUMENT;
    if (length != 0 && value == nullptr) return QV_ERR_BAD_ARGUMENT;
    if (length > LARGEST_LENGTH || tag > LARGEST_TAG) return QV_ERR_BAD_ARGUMENT;
    // The element's size must stay countable in the 32-bit out length.
    const std::uint64_t capacity = std::uint64_t{prefix_length} + length + 6u;
    // The 6 allows for two tag bytes and four length bytes, the longest header; shorter ones leave
    // the end of the buffer unused, and out_length counts only what was written.
    if (capacity > 0xFFFFFFFFu) return QV_ERR_BAD_ARGUMENT;

    auto* buffer = static_cast<std::uint8_t*>(qv_allocate(static_cast<std::size_t>(capacity)));
    if (buffer == nullptr) return QV_ERR_NO_MEMORY;
    std::uint32_t at = 0;
    if (prefix_length != 0) std::memcpy(buffer, prefix, prefix_length);
    at = prefix_length;
    if (tag > 0xFFu) buffer[at++] = static_cast<std::uint8_t>(tag >> 8);
    buffer[at++] = static_cast<std::uint8_t>(tag);
    // The shortest form is chosen: 104 is written as 68, 200 as 81 C8 and 300 as 82 01 2C.
    if (length < 0x80u) {
        buffer[at++] = static_cast<std::uint8_t>(length);
    } else if (length < 0x100u) {
        buffer[at++] = 0x81;
        buffer[at++] = static_cast<std::uint8_t>(length);
    } else if (length < 0x10000u) {
        buffer[at++] = 0x82;
        buffer[at++] = static_cast<std::uint8_t>(length >> 8);
        buffer[at++] = static_cast<std::uint8_t>(length);
    } else {
        buffer[at++] = 0x83;
        buffer[at++] = static_cast<std::uint8_t>(length >> 16);
        buffer[at++] = static_cast<std::uint8_t>(length >> 8);
        buffer[at++] = static_cast<std::uint8_t>(length);
    }
    // memcpy must not get a null pointer even for zero bytes, so an empty value skips the call.
    if (length != 0) std::memcpy(buffer + at, value, length);
    *out = buffer;
    *out_length = at + length;
    return QV_OK;
}

tlv_builder::~tlv_builder() { qv_release(bytes_); }

// Copies the collected bytes at every call. The old buffer is released only once the new one
// exists, so a failed append leaves the builder as it was.
result tlv_builder::append(std::uint32_t tag, std::uint32_t length, const std::uint8_t* value) {
    std::uint8_t* grown = nullptr;
    std::uint32_t grown_length = 0;
    const result r = append_tlv(bytes_, length_, tag, length, value, &grown, &grown_length);
    if (r != QV_OK) return r;
    qv_release(bytes_);
    bytes_ = grown;
    length_ = grown_length;
    return QV_OK;
}

result tlv_builder::wrap(std::uint32_t tag, const std::uint8_t* prefix, std::uint32_t prefix_length,
                         std::uint8_t** out, std::uint32_t* out_length) const {
    if (out != nullptr) *out = nullptr;
    if (out_length != nullptr) *out_length = 0;
    if (prefix_length != 0 && prefix == nullptr) return QV_ERR_BAD_ARGUMENT;
    const std::uint64_t value_length = std::uint64_t{prefix_length} + length_;
    // Checked in 64 bits, before the length is narrowed for append_tlv.
    if (value_length > LARGEST_LENGTH) return QV_ERR_BAD_ARGUMENT;
    auto* value = qv_allocate_array<std::uint8_t>(static_cast<std::size_t>(value_length));
    if (value == nullptr) return QV_ERR_NO_MEMORY;
    if (prefix_length != 0) std::memcpy(value, prefix, prefix_length);
    if (length_ != 0) std::memcpy(value + prefix_length, bytes_, length_);
    // append_tlv copies value, so the temporary is released on success and failure alike. The
    // builder itself is unchanged and can be wrapped again.
    const result r = append_tlv(nullptr, 0, tag, static_cast<std::uint32_t>(value_length), value, out,
                                out_length);
    qv_release(value);
    return r;
}

}  // namespace qv
