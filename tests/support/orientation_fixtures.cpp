/*
 * Builds and splits the nested tag-length-value strings of the orientation form. Each builder
 * starts a value with the form byte 03, appends the inner elements in a fixed order and wraps the
 * result in an outer tag. Splitting goes the other way: it finds the outer element, steps over the
 * form byte and takes the inner elements by position and tag. A template can therefore be made
 * from verification data by moving three values over unchanged and putting the parameters between
 * them.
 */
#include "support/orientation_fixtures.h"

#include "enrol/ridge_tiles.h"
#include "format/tile_scramble.h"
#include "format/tlv.h"

namespace qv_test {

namespace {

void append(bytes* out, const bytes& more) { out->insert(out->end(), more.begin(), more.end()); }

void put16(bytes* out, std::int16_t v) {
    // As unsigned, -48 is FFD0 and is written as FF D0, high byte first.
    const auto u = static_cast<std::uint16_t>(v);
    out->push_back(static_cast<std::uint8_t>(u >> 8));
    out->push_back(static_cast<std::uint8_t>(u & 0xFF));
}

bool element_at(const std::uint8_t* p, std::uint32_t size, std::uint32_t n, std::uint32_t tag,
                bytes* value) {
    std::uint32_t t = 0, length = 0;
    const std::uint8_t* v = nullptr;
    // Both the position n, counted from 0, and the tag must match; otherwise *value keeps its old
    // content.
    if (qv::find_tlv_element(p, size, n, &t, &length, &v) != 0 || t != tag) return false;
    value->assign(v, v + length);
    return true;
}

}  // namespace

bytes orientation_header(const orientation_header_fields& fields) {
    bytes value{0x03};
    if (fields.with_tiles) {
        bytes tiles;
        for (int t = 0; t < 8; ++t) {
            put16(&tiles, fields.tile_x[t]);
            put16(&tiles, fields.tile_y[t]);
        }
        // Scrambling works in place, so it is done on a copy and the caller's tile stays
        // unscrambled.
        std::array<std::uint8_t, 72> scrambled = fields.reference_tile;
        qv::scramble_tile(scrambled.data(), static_cast<std::uint32_t>(scrambled.size()));
        tiles.insert(tiles.end(), scrambled.begin(), scrambled.end());
        append(&value, tlv(0x00, tiles));
    }
    append(&value, tlv(0x01, fields.pair_value));
    append(&value, tlv(0x02, {fields.data_mode, fields.grid_rows, fields.grid_columns}));
    return tlv(0xC5, value);
}

bytes orientation_header_from_enrolment(const bytes& enrolled_header) {
    bytes outer, tiles;
    if (!element_at(enrolled_header.data(), static_cast<std::uint32_t>(enrolled_header.size()), 0, 0xC5,
                    &outer) ||
        outer.size() < 2 ||
        !element_at(outer.data() + 1, static_cast<std::uint32_t>(outer.size() - 1), 0, 0x00, &tiles))
        return {};
    // The tile value is carried over still scrambled, so it must not go through scramble_tile
    // again.
    return tlv(0xC5, concat({{0x03}, tlv(0x00, tiles), tlv(0x01, {}), tlv(0x02, {0, 21, 15})}));
}

bytes orientation_verification_data(const bytes& pairs, const bytes& angles,
                                    const bytes& strengths) {
    bytes value{0x03};
    append(&value, tlv(0x01, pairs));
    append(&value, tlv(0x03, angles));
    append(&value, tlv(0x04, strengths));
    return tlv(0xC7, value);
}

bytes orientation_template(const bytes& pairs, const std::array<std::uint8_t, 5>& parameters,
                           const bytes& angles, const bytes& strengths) {
    bytes value{0x03, 0x00, 0x00, 0x53, 0xE2};  // form byte, four bytes for the card
    append(&value, tlv(0x01, pairs));
    append(&value, tlv(0x02, bytes(parameters.begin(), parameters.end())));
    append(&value, tlv(0x03, angles));
    append(&value, tlv(0x04, strengths));
    return tlv(0xC6, value);
}

bool split_orientation_data(const bytes& verification_data, bytes* pairs, bytes* angles,
                            bytes* strengths) {
    bytes outer;
    if (!element_at(verification_data.data(), static_cast<std::uint32_t>(verification_data.size()),
                    0, 0xC7, &outer) ||
        outer.empty() || outer[0] != 0x03)
        return false;
    const std::uint8_t* inner = outer.data() + 1;
    const auto size = static_cast<std::uint32_t>(outer.size() - 1);
    // The positions hold for verification data only: in a template the parameters sit at position
    // 1. The chain stops at the first miss, so the earlier outputs may already be filled when this
    // returns false.
    return element_at(inner, size, 0, 0x01, pairs) && element_at(inner, size, 1, 0x03, angles) &&
           element_at(inner, size, 2, 0x04, strengths);
}

bool orientation_template_from_data(const bytes& verification_data,
                                    const std::array<std::uint8_t, 5>& parameters,
                                    bytes* moc_template) {
    bytes pairs, angles, strengths;
    // On failure *moc_template is left untouched.
    if (!split_orientation_data(verification_data, &pairs, &angles, &strengths)) return false;
    *moc_template = orientation_template(pairs, parameters, angles, strengths);
    return true;
}

}  // namespace qv_test
