// The three byte forms of the verification data.  The card takes the
// orientation form's elements by position, so the element order below is
// part of the format.
#include "verify/verification_format.h"

#include <cstring>

#include "common/allocation.h"
#include "enrol/tlv.h"

namespace qv {

namespace {

constexpr std::uint32_t WINDOW_BYTES = 120;
constexpr std::int32_t MAX_WINDOWS = 9;
constexpr std::uint8_t FORM_BYTE = 0x03;
constexpr std::uint32_t VERIFICATION_TAG = 0xC7;

// A growing element string; each append replaces the previous buffer.
struct element_string {
    std::uint8_t* bytes = nullptr;
    std::uint32_t length = 0;

    result append(std::uint32_t tag, std::uint32_t value_length, const std::uint8_t* value) {
        std::uint8_t* grown = nullptr;
        std::uint32_t grown_length = 0;
        const result r = append_tlv(bytes, length, tag, value_length, value, &grown, &grown_length);
        if (r != QV_OK) return r;
        qv_release(bytes);
        bytes = grown;
        length = grown_length;
        return QV_OK;
    }
    ~element_string() { qv_release(bytes); }
};

// Puts the form byte in front of the inner elements and wraps them in the
// outer 0xC7 element.
result wrap_verification_data(const element_string& inner, std::uint8_t** out,
                              std::uint32_t* out_length) {
    const std::uint32_t value_length = inner.length + 1;
    std::uint8_t* value = qv_allocate_array<std::uint8_t>(value_length);
    if (value == nullptr) return QV_ERR_NO_MEMORY;
    value[0] = FORM_BYTE;
    if (inner.length != 0) std::memcpy(value + 1, inner.bytes, inner.length);
    const result r = append_tlv(nullptr, 0, VERIFICATION_TAG, value_length, value, out, out_length);
    qv_release(value);
    return r;
}

}  // namespace

result serialise_tile_data(const parsed_header* header, std::uint8_t** out,
                           std::uint32_t* out_length, const std::uint8_t* windows,
                           const std::uint8_t* pair_table, std::uint32_t pair_length) {
    if (out == nullptr || out_length == nullptr) return QV_ERR_BAD_ARGUMENT;
    *out = nullptr;
    *out_length = 0;
    if (header == nullptr || header->tile_count < 0 || header->tile_count > MAX_WINDOWS ||
        (header->tile_count > 0 && windows == nullptr) || (pair_length > 0 && pair_table == nullptr))
        return QV_ERR_BAD_ARGUMENT;
    const std::uint32_t window_bytes = static_cast<std::uint32_t>(header->tile_count) * WINDOW_BYTES;

    if (header->header_version == 0 || header->header_version == 1) {
        // The old layout sends the bare windows; it has no room for a pair table.
        std::uint8_t* raw = qv_allocate_array<std::uint8_t>(window_bytes);
        if (raw == nullptr) return QV_ERR_NO_MEMORY;
        if (window_bytes != 0) std::memcpy(raw, windows, window_bytes);
        *out = raw;
        *out_length = window_bytes;
        return QV_OK;
    }

    element_string inner;
    result r = QV_OK;
    if (window_bytes > 0) r = inner.append(0x00, window_bytes, windows);
    if (r == QV_OK && pair_length > 0) r = inner.append(0x01, pair_length, pair_table);
    if (r == QV_OK) r = wrap_verification_data(inner, out, out_length);
    return r;
}

result serialise_orientation_data(const std::uint8_t* pair_table, std::uint32_t pair_length,
                                  const std::uint8_t* angles, std::uint32_t angle_count,
                                  const std::uint8_t* strengths, std::uint32_t strength_count,
                                  std::uint8_t** out, std::uint32_t* out_length) {
    if (out == nullptr || out_length == nullptr) return QV_ERR_BAD_ARGUMENT;
    *out = nullptr;
    *out_length = 0;
    // The pair element stands even when empty: the card reads by position.
    element_string inner;
    result r = inner.append(0x01, pair_length, pair_table);
    if (r == QV_OK) r = inner.append(0x03, angle_count, angles);
    if (r == QV_OK) r = inner.append(0x04, strength_count, strengths);
    if (r == QV_OK) r = wrap_verification_data(inner, out, out_length);
    return r;
}

}  // namespace qv
