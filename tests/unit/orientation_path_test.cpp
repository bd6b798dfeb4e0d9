// The whole orientation path through the exports: a header whose
// parameter element begins with 0 selects the orientation branch, and a
// template built from an image's own verification data matches it.
#include <gtest/gtest.h>

#include <string>

#include "common/feature_context.h"
#include "format/enrolment_header.h"
#include "extract/extract_minutiae.h"
#include "qvmoc.h"
#include "support/orientation_fixtures.h"
#include "support/test_support.h"

using namespace qv;
using qv_test::bytes;

namespace {

bool extraction_ready() {
    feature_context* canvas = create_context(CONTEXT_CANVAS, nullptr, 256, 360, 500, 500);
    const bool ready = extract_minutiae(canvas) != QV_ERR_UNSUPPORTED;
    destroy_context(&canvas);
    return ready;
}

#define QV_REQUIRE_PIPELINE()                                                    \
    do {                                                                         \
        if (!extraction_ready()) GTEST_SKIP() << "minutiae extraction not ready"; \
    } while (0)

result verification_data(const fingerprint_image& image, const bytes& header, bytes* data) {
    std::uint8_t* out = nullptr;
    std::int32_t length = 0;
    const result r = qv_image_to_verification_data(&image, header.data(),
                                                   static_cast<std::int32_t>(header.size()), &out,
                                                   &length);
    data->assign(out, out + length);
    qv_free_template(out);
    return r;
}

result validate(const fingerprint_image& image, const bytes& header, const bytes& moc_template,
                std::int32_t* score) {
    return qv_image_validate_moc_template(&image, header.data(),
                                          static_cast<std::int32_t>(header.size()),
                                          moc_template.data(),
                                          static_cast<std::int32_t>(moc_template.size()), score);
}

// The reference tile that the library's own enrolment keeps for the image.
bool enrolled_reference_tile(const fingerprint_image& image, std::array<std::uint8_t, 72>* tile) {
    std::uint8_t *header = nullptr, *moc_template = nullptr;
    std::int32_t header_length = 0, template_length = 0;
    if (qv_image_to_moc_template(&image, 214748, FORMAT_MOC_TILES, &header, &header_length,
                                 &moc_template, &template_length, nullptr) != QV_OK)
        return false;
    parsed_header parsed;
    reset_parsed_header(&parsed);
    const bool ok = parse_enrolment_header(header, static_cast<std::uint32_t>(header_length),
                                           &parsed) == QV_OK &&
                    parsed.tile_count > 0;
    std::copy(parsed.reference_tile, parsed.reference_tile + 72, tile->begin());
    qv_free_template(header);
    qv_free_template(moc_template);
    return ok;
}

// Verification data of the image through the orientation branch, a
// template made from it, and the validation of the image against it.
void expect_self_match(const fingerprint_image& image, const std::array<std::uint8_t, 72>& tile) {
    qv_test::orientation_header_fields fields;
    fields.reference_tile = tile;
    const bytes header = qv_test::orientation_header(fields);

    bytes data;
    ASSERT_EQ(verification_data(image, header, &data), QV_OK);
    ASSERT_FALSE(data.empty());
    bytes pairs, angles, strengths;
    ASSERT_TRUE(qv_test::split_orientation_data(data, &pairs, &angles, &strengths));
    EXPECT_EQ(angles.size(), 15u * 21u);
    EXPECT_EQ(strengths.size(), 15u * 21u);

    bytes moc_template;
    ASSERT_TRUE(qv_test::orientation_template_from_data(data, {0, 1, 1, 1, 60}, &moc_template));
    std::int32_t score = -1;
    ASSERT_EQ(validate(image, header, moc_template, &score), QV_OK);
    EXPECT_GE(score, 51);
    EXPECT_LE(score, 100);

    // The same template with its elements out of order: 4, score 0.
    bytes swapped = qv_test::tlv(0xC6, [&] {
        bytes v{0x03, 0, 0, 0, 0};
        for (const bytes& el : {qv_test::tlv(0x02, {0, 1, 1, 1, 60}), qv_test::tlv(0x01, pairs),
                                qv_test::tlv(0x03, angles), qv_test::tlv(0x04, strengths)})
            v.insert(v.end(), el.begin(), el.end());
        return v;
    }());
    score = -1;
    EXPECT_EQ(validate(image, header, swapped, &score), QV_ERR_MALFORMED);
    EXPECT_EQ(score, 0);

    // Any other first parameter byte selects the tile branch: no
    // orientation elements in its data.
    fields.data_mode = 1;
    bytes tile_data;
    ASSERT_EQ(verification_data(image, qv_test::orientation_header(fields), &tile_data), QV_OK);
    EXPECT_FALSE(qv_test::split_orientation_data(tile_data, &pairs, &angles, &strengths));
}

}  // namespace

TEST(OrientationPath, GeneratedFingerMatchesItsOwnOrientationTemplate) {
    QV_REQUIRE_PIPELINE();
    const qv_test::gray_image g = qv_test::ring_image(300, 360, 150, 180);
    std::array<std::uint8_t, 72> tile{};
    expect_self_match(g.record(), tile);
}

TEST(OrientationPath, RealFingerMatchesItsOwnOrientationTemplate) {
    QV_REQUIRE_SAMPLE_DATA();
    QV_REQUIRE_PIPELINE();
    const std::vector<std::string> files = qv_test::sample_images("fvc2002-db1b");
    ASSERT_FALSE(files.empty());
    qv_test::gray_image g;
    ASSERT_TRUE(qv_test::read_gray_tiff(files.front(), &g));
    const fingerprint_image image = g.record(1);
    std::array<std::uint8_t, 72> tile{};
    ASSERT_TRUE(enrolled_reference_tile(image, &tile));
    expect_self_match(image, tile);
}
