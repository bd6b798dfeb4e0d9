// The whole orientation path through the exports: a header whose
// parameter element begins with 0 selects the orientation branch, and a
// template built from an image's own verification data matches it.
#include <gtest/gtest.h>

#include <string>

#include "format/enrolment_header.h"
#include "qvmoc.h"
#include "support/export_calls.h"
#include "support/orientation_fixtures.h"
#include "support/test_support.h"

using namespace qv;
using qv_test::bytes;

namespace {

// The reference tile that the library's own enrolment keeps for the image.
bool enrolled_reference_tile(const fingerprint_image& image, std::array<std::uint8_t, 72>* tile) {
    const qv_test::enrolment e = qv_test::enrol(image);
    if (e.result != QV_OK) return false;
    parsed_header parsed;
    reset_parsed_header(&parsed);
    const bool ok = parse_enrolment_header(e.header.data(), static_cast<std::uint32_t>(e.header.size()),
                                           &parsed) == QV_OK &&
                    parsed.tile_count > 0;
    std::copy(parsed.reference_tile, parsed.reference_tile + 72, tile->begin());
    return ok;
}

// Verification data of the image through the orientation branch, a
// template made from it, and the validation of the image against it.
void expect_self_match(const fingerprint_image& image, const std::array<std::uint8_t, 72>& tile) {
    qv_test::orientation_header_fields fields;
    fields.reference_tile = tile;
    const bytes header = qv_test::orientation_header(fields);

    const qv_test::verification v = qv_test::verify(image, header);
    ASSERT_EQ(v.result, QV_OK);
    const bytes& data = v.data;
    ASSERT_FALSE(data.empty());
    bytes pairs, angles, strengths;
    ASSERT_TRUE(qv_test::split_orientation_data(data, &pairs, &angles, &strengths));
    EXPECT_EQ(angles.size(), 15u * 21u);
    EXPECT_EQ(strengths.size(), 15u * 21u);

    bytes moc_template;
    ASSERT_TRUE(qv_test::orientation_template_from_data(data, {0, 1, 1, 1, 60}, &moc_template));
    const qv_test::validation own = qv_test::validate(image, header, moc_template);
    ASSERT_EQ(own.result, QV_OK);
    EXPECT_GE(own.score, 51);
    EXPECT_LE(own.score, 100);

    // The same template with its elements out of order: 4, score 0.
    const bytes swapped =
        qv_test::tlv(0xC6, qv_test::concat({{0x03, 0, 0, 0, 0}, qv_test::tlv(0x02, {0, 1, 1, 1, 60}),
                                            qv_test::tlv(0x01, pairs), qv_test::tlv(0x03, angles),
                                            qv_test::tlv(0x04, strengths)}));
    const qv_test::validation refused = qv_test::validate(image, header, swapped);
    EXPECT_EQ(refused.result, QV_ERR_MALFORMED);
    EXPECT_EQ(refused.score, 0);

    // Any other first parameter byte selects the tile branch: no
    // orientation elements in its data.
    fields.data_mode = 1;
    const qv_test::verification tile_data = qv_test::verify(image, qv_test::orientation_header(fields));
    ASSERT_EQ(tile_data.result, QV_OK);
    EXPECT_FALSE(qv_test::split_orientation_data(tile_data.data, &pairs, &angles, &strengths));
}

}  // namespace

TEST(OrientationPath, GeneratedFingerMatchesItsOwnOrientationTemplate) {
    const qv_test::gray_image g = qv_test::ring_image(300, 360, 150, 180);
    std::array<std::uint8_t, 72> tile{};
    expect_self_match(g.record(), tile);
}

TEST(OrientationPath, RealFingerMatchesItsOwnOrientationTemplate) {
    QV_REQUIRE_SAMPLE_DATA();
    const std::vector<std::string> files = qv_test::sample_images("fvc2002-db1b");
    ASSERT_FALSE(files.empty());
    qv_test::gray_image g;
    ASSERT_TRUE(qv_test::read_gray_tiff(files.front(), &g));
    const fingerprint_image image = g.record(1);
    std::array<std::uint8_t, 72> tile{};
    ASSERT_TRUE(enrolled_reference_tile(image, &tile));
    expect_self_match(image, tile);
}
