/*
 * Gathers the ridge tiles, the pair table if there is one and the decision parameters, in that
 * order, in one builder, then wraps them behind a version and rate prefix. The first failed append
 * skips the later ones and its code is returned, so only a complete set is wrapped.
 */
#include "enrol/moc_template.h"

#include "common/byte_order.h"
#include "format/tlv.h"

namespace qv {

namespace {

// Every level byte of the security-level table writes the tile layout.
bool writes_tiles(std::uint32_t security_level) {
    // Higher bits are ignored: 0x10031 gives 0x31, which is accepted.
    const std::uint32_t level_byte = security_level & 0xFFu;
    return level_byte >= 0x30u && level_byte <= 0x35u;
}

}  // namespace

result write_moc_template(const template_fields* fields, std::uint32_t security_level,
                          const level_parameters* parameters, std::uint8_t** out,
                          std::uint32_t* out_length) {
    // Cleared before the checks, so even a refused call leaves no stale pointer or length.
    if (out != nullptr) *out = nullptr;
    if (out_length != nullptr) *out_length = 0;
    if (fields == nullptr || parameters == nullptr || out == nullptr || out_length == nullptr ||
        fields->pair_length > PAIR_BUFFER_SIZE)
        return QV_ERR_BAD_ARGUMENT;
    if (!writes_tiles(security_level)) return QV_ERR_UNSUPPORTED;

    tlv_builder elements;
    result r = elements.append(TILE_ELEMENT_TAG, STORED_TILES * TILE_BYTES, &fields->tiles[0][0]);
    // An empty pair table leaves its element out altogether.
    if (r == QV_OK && fields->pair_length != 0)
        r = elements.append(PAIR_ELEMENT_TAG, fields->pair_length, fields->pair_table);
    if (r == QV_OK) {
        const std::uint8_t weights[TEMPLATE_PARAMETER_BYTES] = {
            parameters->tile_weight, parameters->pair_weight, parameters->match_threshold};
        r = elements.append(PARAMETER_ELEMENT_TAG, TEMPLATE_PARAMETER_BYTES, weights);
    }
    if (r != QV_OK) return r;

    // The version byte and the stored rate, most significant byte first.
    std::uint8_t prefix[TEMPLATE_PREFIX_BYTES] = {FORMAT_VERSION};
    // A rate of 2147483 is stored as 00 20 C4 9B.
    store_big_endian_32(prefix + 1, static_cast<std::uint32_t>(fields->far_value));
    return elements.wrap(TEMPLATE_TAG, prefix, TEMPLATE_PREFIX_BYTES, out, out_length);
}

}  // namespace qv
