/*
 * Calls the library's image exports and turns their results into plain structs that a test can
 * keep and compare. Enrolment and verification pass each returned buffer through one helper that
 * copies it and then releases it, so callers hold only vectors. Two further functions cut fixed
 * byte ranges out of an enrolled header or template and lay them out in the older raw form.
 */
#include "support/export_calls.h"

#include <cstring>

namespace qv_test {

namespace {

bytes taken(std::uint8_t* buffer, std::int32_t length) {
    bytes out;
    // The copy has to come before the release below. Null, or a length of zero or less, gives an
    // empty vector.
    if (buffer != nullptr && length > 0) out.assign(buffer, buffer + length);
    qv_free_template(buffer);
    return out;
}

}  // namespace

enrolment enrol(const fingerprint_image& image, std::int32_t far_value, bool with_quality) {
    enrolment e;
    std::uint8_t *header = nullptr, *moc_template = nullptr;
    std::int32_t header_length = 0, template_length = 0;
    e.result = qv_image_to_moc_template(&image, far_value, FORMAT_MOC_TILES, &header, &header_length,
                                        &moc_template, &template_length,
                                        with_quality ? &e.quality : nullptr);
    e.header = taken(header, header_length);
    e.moc_template = taken(moc_template, template_length);
    return e;
}

verification verify(const fingerprint_image& image, const bytes& header) {
    verification v;
    std::uint8_t* data = nullptr;
    std::int32_t length = 0;
    v.result = qv_image_to_verification_data(&image, header.data(), static_cast<std::int32_t>(header.size()),
                                             &data, &length);
    v.data = taken(data, length);
    return v;
}

validation validate(const fingerprint_image& image, const bytes& header, const bytes& moc_template) {
    validation v;
    v.result = qv_image_validate_moc_template(&image, header.data(), static_cast<std::int32_t>(header.size()),
                                              moc_template.data(), static_cast<std::int32_t>(moc_template.size()),
                                              &v.score);
    return v;
}

bytes older_layout_header(const bytes& header) {
    // Enrolled: C5 len 03, 00 68, eight 4-byte tile entries, the scrambled tile.
    bytes value(98, 0);
    value[0] = 1;
    // The entries start at offset 5 and the tile at 5 + 32 = 37. A shorter header leaves
    // everything after the version byte zero.
    if (header.size() >= 5 + 32 + 72) {
        std::memcpy(&value[2], &header[5], 24);
        std::memcpy(&value[26], &header[37], 72);
    }
    return concat({{0xC5, 98}, value});
}

bytes raw_template_of(const bytes& moc_template, std::uint8_t minimum_tiles, std::uint16_t threshold) {
    bytes t(438, 0);
    t[1] = minimum_tiles;
    t[2] = static_cast<std::uint8_t>(threshold >> 8);
    t[3] = static_cast<std::uint8_t>(threshold);
    // Enrolled: C6 82 LL LL 03, the rate (4), 00 82 02 40, eight 72-byte tiles.
    if (moc_template.size() >= 13 + 6 * 72) std::memcpy(&t[6], &moc_template[13], 6 * 72);
    return t;
}

}  // namespace qv_test
