#include "enrol/moc_template.h"

#include <cstring>

#include "common/allocation.h"
#include "enrol/tlv.h"

namespace qv {

namespace {

constexpr std::uint32_t TEMPLATE_TAG = 0xC6;
constexpr std::uint8_t TEMPLATE_VERSION = 0x03;
constexpr std::uint32_t TILE_ELEMENT_TAG = 0x00;
constexpr std::uint32_t PAIR_ELEMENT_TAG = 0x01;
constexpr std::uint32_t PARAMETER_ELEMENT_TAG = 0x02;
// Version byte and the four bytes of the stored rate.
constexpr std::uint32_t TEMPLATE_PREFIX = 5;

// Every level byte of the security-level table writes the tile layout.
bool writes_tiles(std::uint32_t security_level) {
    const std::uint32_t level_byte = security_level & 0xFFu;
    return level_byte >= 0x30u && level_byte <= 0x35u;
}

// Replaces *elements by *elements followed by one more element.
result append_element(std::uint8_t** elements, std::uint32_t* length, std::uint32_t tag,
                      std::uint32_t value_length, const std::uint8_t* value) {
    std::uint8_t* longer = nullptr;
    std::uint32_t longer_length = 0;
    const result r = append_tlv(*elements, *length, tag, value_length, value, &longer, &longer_length);
    qv_release(*elements);
    *elements = longer;
    *length = longer_length;
    return r;
}

}  // namespace

result write_moc_template(const template_fields* fields, std::uint32_t security_level,
                          const level_parameters* parameters, std::uint8_t** out,
                          std::uint32_t* out_length) {
    if (out != nullptr) *out = nullptr;
    if (out_length != nullptr) *out_length = 0;
    if (fields == nullptr || parameters == nullptr || out == nullptr || out_length == nullptr ||
        fields->pair_length > PAIR_BUFFER_SIZE)
        return QV_ERR_BAD_ARGUMENT;
    if (!writes_tiles(security_level)) return QV_ERR_UNSUPPORTED;

    std::uint8_t* elements = nullptr;
    std::uint32_t elements_length = 0;
    result r = append_element(&elements, &elements_length, TILE_ELEMENT_TAG,
                              STORED_TILES * TILE_BYTES, &fields->tiles[0][0]);
    if (r == QV_OK && fields->pair_length != 0)
        r = append_element(&elements, &elements_length, PAIR_ELEMENT_TAG, fields->pair_length,
                           fields->pair_table);
    if (r == QV_OK) {
        const std::uint8_t weights[3] = {parameters->tile_weight, parameters->pair_weight,
                                         parameters->match_threshold};
        r = append_element(&elements, &elements_length, PARAMETER_ELEMENT_TAG, 3, weights);
    }
    if (r != QV_OK) {
        qv_release(elements);
        return r;
    }

    const std::uint32_t value_length = elements_length + TEMPLATE_PREFIX;
    auto* value = static_cast<std::uint8_t*>(qv_allocate(value_length));
    if (value == nullptr) {
        qv_release(elements);
        return QV_ERR_NO_MEMORY;
    }
    const auto rate = static_cast<std::uint32_t>(fields->far_value);
    value[0] = TEMPLATE_VERSION;
    value[1] = static_cast<std::uint8_t>(rate >> 24);
    value[2] = static_cast<std::uint8_t>(rate >> 16);
    value[3] = static_cast<std::uint8_t>(rate >> 8);
    value[4] = static_cast<std::uint8_t>(rate);
    std::memcpy(value + TEMPLATE_PREFIX, elements, elements_length);
    qv_release(elements);

    r = append_tlv(nullptr, 0, TEMPLATE_TAG, value_length, value, out, out_length);
    qv_release(value);
    return r;
}

}  // namespace qv
