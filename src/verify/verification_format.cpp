// The three byte forms of the verification data.  The card takes the
// orientation form's elements by position, so the element order below is
// part of the format.
#include "verify/verification_format.h"

#include <cstring>

#include "common/allocation.h"
#include "format/card_format.h"
#include "format/tlv.h"

namespace qv {

namespace {

// The form byte in front of the inner elements, all in the outer 0xC7 element.
result wrap_verification_data(const tlv_builder& inner, std::uint8_t** out,
                              std::uint32_t* out_length) {
    return inner.wrap(VERIFICATION_TAG, &FORMAT_VERSION, VERIFICATION_PREFIX_BYTES, out, out_length);
}

}  // namespace

result serialise_tile_data(const parsed_header* header, std::uint8_t** out,
                           std::uint32_t* out_length, const std::uint8_t* windows,
                           const std::uint8_t* pair_table, std::uint32_t pair_length) {
    if (out == nullptr || out_length == nullptr) return QV_ERR_BAD_ARGUMENT;
    *out = nullptr;
    *out_length = 0;
    if (header == nullptr || header->tile_count < 0 || header->tile_count > static_cast<std::int32_t>(TILE_SLOTS) ||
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

    tlv_builder inner;
    result r = QV_OK;
    if (window_bytes > 0) r = inner.append(TILE_ELEMENT_TAG, window_bytes, windows);
    if (r == QV_OK && pair_length > 0) r = inner.append(PAIR_ELEMENT_TAG, pair_length, pair_table);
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
    tlv_builder inner;
    result r = inner.append(PAIR_ELEMENT_TAG, pair_length, pair_table);
    if (r == QV_OK) r = inner.append(ANGLE_ELEMENT_TAG, angle_count, angles);
    if (r == QV_OK) r = inner.append(STRENGTH_ELEMENT_TAG, strength_count, strengths);
    if (r == QV_OK) r = wrap_verification_data(inner, out, out_length);
    return r;
}

}  // namespace qv
