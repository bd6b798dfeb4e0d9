/*
 * Makes the data the card tests run on by passing generated fingers through the library. Enrolment
 * yields a header and a template, and verification data can only be made afterwards, because the
 * library needs that header. Further templates are made by cutting a real one into its elements
 * and wrapping them again with a different pair table. The enrolment and the card keys are built
 * on first use and then shared by every test in the process.
 */
#include "card_fixtures.h"

#include <algorithm>
#include <stdexcept>

#include "byte_files.h"
#include "card_record.h"
#include "internal_api/internal_api.h"
#include "support/orientation_fixtures.h"
#include "qvmoc.h"
#include "synthetic_finger.h"

namespace card_test {

namespace {

// A null header selects enrolment: the result is the header, and the template goes to second. With
// a header the result is verification data, and b stays null with length 0, so a non-null second
// would come back empty.
bytes run_library(const qvtool::gray_image& image, const bytes* header, bytes* second) {
    const fingerprint_image record{static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height), 500, 500, 0, 0, 0,
                                   image.pixels.data()};
    std::uint8_t *a = nullptr, *b = nullptr;
    std::int32_t a_length = 0, b_length = 0;
    std::int32_t r = 0;
    if (header == nullptr) r = qv_image_to_moc_template(&record, 214748, FORMAT_MOC_TILES, &a, &a_length, &b, &b_length, nullptr);
    else r = qv_image_to_verification_data(&record, header->data(), static_cast<std::int32_t>(header->size()), &a, &a_length);
    if (r != QV_OK || a == nullptr) throw std::runtime_error("the library refused the generated finger");
    // Copied before the library's buffers are released below.
    bytes out(a, a + a_length);
    if (second != nullptr) second->assign(b, b + b_length);
    qv_free_template(a);
    qv_free_template(b);
    return out;
}

qvtool::gray_image finger(std::uint32_t seed, double dx, double dy, double rotation) {
    qvtool::synthetic_finger f;
    f.seed = seed;
    f.shift_x = dx;
    f.shift_y = dy;
    f.rotation = rotation;
    return qvtool::make_synthetic_finger(f);
}

// The elements of a template's value after the version and rate bytes.
void template_parts(const bytes& t, bytes* prefix, bytes* tiles, bytes* parameters) {
    // C6 82 LL LL 03 rate(4), then 00 82 02 40 tiles, [01 ...], 02 03 p p p.
    *prefix = bytes(t.begin() + 4, t.begin() + 9);
    *tiles = bytes(t.begin() + 9, t.begin() + 9 + 4 + 576);
    *parameters = bytes(t.end() - 5, t.end());
}

}  // namespace

const enrolment& generated_enrolment() {
    // A local static, so the library runs once however many tests ask. The header must come first,
    // since both later calls read it. Seed 3 shifted by 6 and 4 and rotated by 3 is the genuine
    // finger; seed 4 is the impostor.
    static const enrolment e = [] {
        enrolment made;
        made.header = run_library(finger(3, 0, 0, 0), nullptr, &made.moc_template);
        made.genuine = run_library(finger(3, 6, 4, 3), &made.header, nullptr);
        made.impostor = run_library(finger(4, 0, 0, 0), &made.header, nullptr);
        return made;
    }();
    return e;
}

// The value is 5 + 580 + 5 = 590 bytes, and tag C6 with a three-byte length brings it to 594.
bytes template_without_pairs(const bytes& moc_template) {
    bytes prefix, tiles, parameters;
    template_parts(moc_template, &prefix, &tiles, &parameters);
    bytes value = prefix;
    value.insert(value.end(), tiles.begin(), tiles.end());
    value.insert(value.end(), parameters.begin(), parameters.end());
    return qvcard::tlv(0xC6, value);
}

bytes template_with_largest_pairs(const bytes& moc_template) {
    bytes prefix, tiles, parameters;
    template_parts(moc_template, &prefix, &tiles, &parameters);
    bytes pairs(256);
    // Values run from 10 to 209 and then wrap: index 200 gives 10 again and index 255 gives 65.
    for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i] = static_cast<std::uint8_t>(10 + i % 200);
    bytes value = prefix;
    value.insert(value.end(), tiles.begin(), tiles.end());
    // 256 bytes need the length form 82 01 00, so the element takes 260 bytes and the whole
    // template 590 + 260 + 4 = 854.
    const bytes pair_element = qvcard::tlv(0x01, pairs);
    value.insert(value.end(), pair_element.begin(), pair_element.end());
    value.insert(value.end(), parameters.begin(), parameters.end());
    return qvcard::tlv(0xC6, value);
}

// A normal enrolment is made only for its reference tile; its template is discarded. The new
// header makes the library produce orientation data, from which the template is built. On a late
// failure header has already been overwritten.
bool orientation_enrolment(const fingerprint_image& image, bytes* header, bytes* moc_template) {
    std::uint8_t *h = nullptr, *t = nullptr;
    std::int32_t hl = 0, tl = 0;
    if (qv_image_to_moc_template(&image, 214748, FORMAT_MOC_TILES, &h, &hl, &t, &tl, nullptr) != QV_OK) return false;
    qv::parsed_header parsed;
    qv::reset_parsed_header(&parsed);
    const bool parsed_ok = qv::parse_enrolment_header(h, static_cast<std::uint32_t>(hl), &parsed) == QV_OK && parsed.tile_count > 0;
    qv_free_template(h);
    qv_free_template(t);
    if (!parsed_ok) return false;
    qv_test::orientation_header_fields fields;
    std::copy(parsed.reference_tile, parsed.reference_tile + 72, fields.reference_tile.begin());
    *header = qv_test::orientation_header(fields);
    std::uint8_t* d = nullptr;
    std::int32_t dl = 0;
    if (qv_image_to_verification_data(&image, header->data(), static_cast<std::int32_t>(header->size()), &d, &dl) != QV_OK) return false;
    const bytes data(d, d + dl);
    qv_free_template(d);
    return qv_test::orientation_template_from_data(data, {0, 1, 1, 1, 60}, moc_template);
}

const qvcard::card_keys& test_keys() {
    // One key set for the process, so records sealed by memory_store can be read back with the
    // same keys.
    static const qvcard::card_keys keys = qvcard::card_keys::generate();
    return keys;
}

bool memory_store::save(const qvcard::card_record& record) {
    // A refused save leaves the list unchanged.
    if (refuse) return false;
    saved.push_back(qvcard::serialise_record(record, test_keys()));
    return true;
}

bytes hex(const std::string& text) { return qvtool::parse_hex(text); }

// The inner 81 element is built first because the outer length counts its tag and length: 1092
// bytes of data become 1096, then 1101.
bytes biometric_field(const bytes& data) { return qvcard::tlv(0x7F2E, qvcard::tlv(0x81, data)); }

std::uint16_t sw(const bytes& response) { return qvcard::status_of(response); }

}  // namespace card_test
