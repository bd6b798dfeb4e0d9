// One of the image exports on a small image: a window of the fixed finger
// whose size lies around a size where a rule of the exports changes (the
// smallest image each call takes, the orientation canvas, the crop), with
// a patch of the input's bytes written over it.  Each rule is crossed on
// as small an image as the call takes, so that a run stays short.
//
// Input: size choice, size offsets and call, flags, patch position (2
// bytes), then the patch.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "orientation_fixtures.h"

namespace {

// Sides where a rule changes: the validation's smallest image, the
// enrolment's, the verification's placement square, the quality's
// smallest, the orientation canvas's width (narrow images centred, wide
// ones cut) and height (which is also the crop's), and the crop's width.
constexpr int RULE_SIZES[][2] = {{32, 36}, {129, 144}, {180, 180}, {192, 192}, {256, 180}, {180, 360}, {300, 144}};
constexpr int RULE_SIZE_COUNT = sizeof RULE_SIZES / sizeof RULE_SIZES[0];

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

// A grid of 5 x 3 blocks: the canvas and its registration are those of
// any grid, the header's grid itself is the builder targets' to explore.
const enrolled& orientation_enrolment() {
    static const enrolled e = [] {
        enrolled out;
        qv_test::orientation_header_fields fields;
        fields.grid_rows = 5;
        fields.grid_columns = 3;
        out.header = qv_test::orientation_header(fields);
        const qv_test::bytes angles(15, 40), strengths(15, 90), pairs{20, 40, 3, 60};
        out.moc_template = qv_test::orientation_template(pairs, {0, 1, 1, 1, 50}, angles, strengths);
        return out;
    }();
    return e;
}

// The width x height window at the centre of the fixed finger (white
// where the finger is smaller), row by row: a loop per pixel here, with
// its compares traced, once took a quarter of a run.
std::vector<std::uint8_t> finger_window(int width, int height) {
    const qv_test::gray_image& g = qv_fuzz::fixed_finger();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 255);
    const int left = (g.width - width) / 2, top = (g.height - height) / 2;
    const int first_x = std::max(0, -left), last_x = std::min(width, g.width - left);  // [first_x, last_x)
    const int first_y = std::max(0, -top), last_y = std::min(height, g.height - top);
    if (first_x >= last_x) return pixels;
    for (int y = first_y; y < last_y; ++y)
        std::memcpy(pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                        static_cast<std::size_t>(first_x),
                    g.pixels.data() + static_cast<std::size_t>(top + y) * static_cast<std::size_t>(g.width) +
                        static_cast<std::size_t>(left + first_x),
                    static_cast<std::size_t>(last_x - first_x));
    return pixels;
}

void check_enrolment(const fingerprint_image& image, std::int32_t far_value, bool with_quality) {
    std::uint8_t *header = nullptr, *moc_template = nullptr;
    std::int32_t header_length = -1, template_length = -1, quality = -1;
    const std::int32_t r = qv_image_to_moc_template(&image, far_value, FORMAT_MOC_TILES, &header, &header_length,
                                                    &moc_template, &template_length, with_quality ? &quality : nullptr);
    qv_fuzz::require_code(r, {QV_OK, QV_ERR_BAD_ARGUMENT}, "qv_image_to_moc_template");
    if (r == QV_OK) {
        qv_fuzz::require(header != nullptr && moc_template != nullptr, "both buffers on success");
        qv_fuzz::require(header_length == 111 || header_length == 114, "header of 111 or 114 bytes");
        qv_fuzz::require(template_length >= 594 && template_length <= 854, "template of 594..854 bytes");
    } else {
        qv_fuzz::require(header == nullptr && moc_template == nullptr && header_length == 0 && template_length == 0,
                         "empty outputs on failure");
    }
    if (with_quality) qv_fuzz::require(quality >= 0 && quality <= 100, "quality 0..100");
    qv_free_template(header);
    qv_free_template(moc_template);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const int* rule = RULE_SIZES[data[0] % RULE_SIZE_COUNT];
    const int width = rule[0] + (data[1] & 7) - 4;
    const int height = rule[1] + ((data[1] >> 3) & 7) - 4;
    const int call = data[1] >> 6;
    const std::uint8_t flags = data[2];
    std::vector<std::uint8_t> pattern = finger_window(width, height);
    const std::size_t at = (static_cast<std::size_t>(data[3]) << 8 | data[4]) * 8 % pattern.size();
    const std::size_t patch = std::min(size - 5, pattern.size() - at);
    std::copy(data + 5, data + 5 + patch, pattern.begin() + static_cast<std::ptrdiff_t>(at));
    const qv_fuzz::exact_copy pixels(pattern.data(), pattern.size());

    fingerprint_image image{};
    image.width = width;
    image.height = height;
    image.x_dpi = image.y_dpi = 500;
    image.finger_position = flags & 0x0F;
    image.pixels = pixels.data();

    if (call < 2) {
        check_enrolment(image, 2147483647 >> ((flags >> 4) & 7), call == 1);
        return 0;
    }
    const enrolled& e = (flags & 0x80) ? orientation_enrolment() : tile_enrolment();
    const qv_fuzz::exact_copy enrolled_header(e.header.data(), e.header.size());
    if (call == 2) {
        std::uint8_t* out = nullptr;
        std::int32_t out_length = -1;
        const std::int32_t r =
            qv_image_to_verification_data(&image, enrolled_header.data(), enrolled_header.length(), &out, &out_length);
        qv_fuzz::require_code(r, {QV_OK, QV_ERR_BAD_ARGUMENT}, "qv_image_to_verification_data");
        qv_fuzz::require(r == QV_OK ? out != nullptr : out == nullptr && out_length == 0, "verification outputs");
        qv_free_template(out);
        return 0;
    }
    const qv_fuzz::exact_copy enrolled_template(e.moc_template.data(), e.moc_template.size());
    std::int32_t score = -1;
    const std::int32_t r = qv_image_validate_moc_template(&image, enrolled_header.data(), enrolled_header.length(),
                                                          enrolled_template.data(), enrolled_template.length(), &score);
    qv_fuzz::require_code(r, {QV_OK, QV_ERR_BAD_ARGUMENT}, "qv_image_validate_moc_template");
    qv_fuzz::require(qv_fuzz::valid_score(score), "score 0 or 51..100");
    return 0;
}
