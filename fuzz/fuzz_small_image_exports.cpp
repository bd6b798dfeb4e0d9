// The three image exports on small arbitrary images: size and pixels come
// from the input (sides bounded to 400 so that a run stays fast, which
// still reaches the crop of sides above 300 x 360).
//
// Input: width (2 bytes), height (2 bytes), a flag byte, then pixels,
// repeated to fill the image.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "orientation_fixtures.h"

namespace {

struct enrolled {
    std::vector<std::uint8_t> header;
    std::vector<std::uint8_t> moc_template;
};

// The fixed finger's header and template for the tile path; a generated
// orientation header and template for the orientation path.
const enrolled& tile_enrolment() {
    // The static local is filled on the first call and kept for the life of the process, so the
    // costly enrolment runs once and later inputs share its bytes.
    static const enrolled e = [] {
        enrolled out;
        const fingerprint_image image = qv_fuzz::fixed_finger().record(2);
        std::uint8_t *header = nullptr, *moc_template = nullptr;
        std::int32_t header_length = 0, template_length = 0;
        // The rate 21474836 is 1 in 100 of 2147483647. Quality may be null because the enrolment
        // treats it as optional.
        if (qv_image_to_moc_template(&image, 21474836, FORMAT_MOC_TILES, &header, &header_length, &moc_template,
                                     &template_length, nullptr) == QV_OK) {
            out.header.assign(header, header + header_length);
            out.moc_template.assign(moc_template, moc_template + template_length);
        } else {
            // When enrolment fails, only the header gets content. The template stays empty, so its
            // exact_copy below holds a null pointer with length 0.
            qv_test::orientation_header_fields fields;
            fields.data_mode = 1;  // parameter element present, tile branch
            out.header = qv_test::orientation_header(fields);
        }
        // Both branches reach these calls. After a failure the pointers are null, which
        // qv_free_template accepts.
        qv_free_template(header);
        qv_free_template(moc_template);
        return out;
    }();
    return e;
}

const enrolled& orientation_enrolment() {
    static const enrolled e = [] {
        enrolled out;
        qv_test::orientation_header_fields fields;
        fields.data_mode = 0;
        out.header = qv_test::orientation_header(fields);
        const qv_test::bytes angles(315, 40), strengths(315, 90), pairs{20, 40, 3, 60};
        out.moc_template = qv_test::orientation_template(pairs, {0, 1, 1, 1, 50}, angles, strengths);
        return out;
    }();
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    // Two big-endian bytes modulo 401 give 0..400, so zero sides are tried too: 01 90 gives 400,
    // while 01 91 is 401 and wraps to 0.
    const int width = (data[0] << 8 | data[1]) % 401;
    const int height = (data[2] << 8 | data[3]) % 401;
    const std::uint8_t flags = data[4];
    const std::uint8_t* pixels_in = data + 5;
    const std::size_t pixel_count = size - 5;

    const std::size_t area = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> pattern(area);
    // The test for no pixel bytes also keeps i % pixel_count from dividing by zero; such an image
    // is all white. Otherwise the bytes repeat: with three of them, pixel 4 takes byte 1.
    for (std::size_t i = 0; i < area; ++i) pattern[i] = pixel_count == 0 ? 255 : pixels_in[i % pixel_count];
    // A zero area makes this pointer null, which the exports take as a readable image as long as
    // the area is zero.
    const qv_fuzz::exact_copy pixels(pattern.data(), area);

    fingerprint_image image{};
    image.width = width;
    image.height = height;
    image.x_dpi = image.y_dpi = 500;
    // The flag bits overlap: the low four give the finger position, 0x10 asks for the quality, the
    // top three give the rate shift, and 0x80 also picks the enrolment further down.
    image.finger_position = flags & 0x0F;
    image.pixels = pixels.data();

    std::uint8_t *header = nullptr, *moc_template = nullptr;
    // The lengths and the quality start at -1, a value the checks below refuse, so an output that
    // the call forgot to set is noticed.
    std::int32_t header_length = -1, template_length = -1, quality = -1;
    // The shift is 0..7, so the smallest rate is 2147483647 >> 7 = 16777215. That is far above the
    // limit of 2147, which is why QV_ERR_UNSUPPORTED is not among the allowed codes.
    std::int32_t r = qv_image_to_moc_template(&image, 2147483647 >> (flags >> 5), FORMAT_MOC_TILES, &header,
                                              &header_length, &moc_template, &template_length,
                                              (flags & 0x10) ? &quality : nullptr);
    qv_fuzz::require_code(r, {QV_OK, QV_ERR_BAD_ARGUMENT}, "qv_image_to_moc_template");
    if (r == QV_OK) {
        qv_fuzz::require(header != nullptr && moc_template != nullptr, "both buffers on success");
        qv_fuzz::require(header_length == 111 || header_length == 114, "header of 111 or 114 bytes");
        qv_fuzz::require(template_length >= 594 && template_length <= 854, "template of 594..854 bytes");
    } else {
        qv_fuzz::require(header == nullptr && moc_template == nullptr && header_length == 0 && template_length == 0,
                         "empty outputs on failure");
    }
    // This holds after a failure as well, because the quality is set to 0 before the work starts.
    if (flags & 0x10) qv_fuzz::require(quality >= 0 && quality <= 100, "quality 0..100");
    qv_free_template(header);
    qv_free_template(moc_template);

    const enrolled& e = (flags & 0x80) ? orientation_enrolment() : tile_enrolment();
    const qv_fuzz::exact_copy enrolled_header(e.header.data(), e.header.size());
    const qv_fuzz::exact_copy enrolled_template(e.moc_template.data(), e.moc_template.size());

    std::uint8_t* out = nullptr;
    std::int32_t out_length = -1;
    r = qv_image_to_verification_data(&image, enrolled_header.data(), enrolled_header.length(), &out, &out_length);
    qv_fuzz::require_code(r, {QV_OK, QV_ERR_BAD_ARGUMENT}, "qv_image_to_verification_data");
    // The conditional binds loosest, so the failure side is the whole "null and length 0" pair.
    // Success asks only for a buffer, since a length of 0 is a valid result.
    qv_fuzz::require(r == QV_OK ? out != nullptr : out == nullptr && out_length == 0, "verification outputs");
    qv_free_template(out);

    std::int32_t score = -1;
    r = qv_image_validate_moc_template(&image, enrolled_header.data(), enrolled_header.length(),
                                       enrolled_template.data(), enrolled_template.length(), &score);
    qv_fuzz::require_code(r, {QV_OK, QV_ERR_BAD_ARGUMENT}, "qv_image_validate_moc_template");
    // The score is checked whatever the result code; the initial -1 would fail here if the call
    // left it unset.
    qv_fuzz::require(qv_fuzz::valid_score(score), "score 0 or 51..100");
    return 0;
}
