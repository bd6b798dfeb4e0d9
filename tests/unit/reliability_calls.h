// Shared by the reliability tests: the finger images they run on, the three
// image exports wrapped so that their outputs become plain byte vectors,
// and a snapshot of the caller's floating-point environment.
#pragma once
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "qvmoc.h"
#include "support/orientation_fixtures.h"
#include "support/test_support.h"

namespace qv_reliability {

using bytes = std::vector<std::uint8_t>;

// Vertical ridges, 9 pixels apart, whose lower half is shifted by half a
// period, so that ridges end and fork along the middle as in a finger;
// (dx, dy) moves the pattern as a second impression would.
inline qv_test::gray_image broken_stripes(double dx, double dy) {
    qv_test::gray_image g = qv_test::uniform_image(300, 360, 0);
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 300; ++x) {
            const double shift = y - dy > 180 ? 4.5 : 0.0;
            const double v = 128.0 + 100.0 * std::cos(2.0 * 3.14159265358979 * (x - dx + shift) / 9.0);
            g.pixels[static_cast<std::size_t>(y) * 300 + x] = static_cast<std::uint8_t>(v);
        }
    return g;
}

// Two impressions of one finger: the first two FVC images when the sample
// data is there (388 x 374, cut to 300 x 360 on intake), else generated
// broken stripes, the second moved by a few pixels.
inline const qv_test::gray_image& first_impression() {
    static const qv_test::gray_image image = [] {
        qv_test::gray_image g;
        const auto files = qv_test::sample_images("fvc2002-db1b");
        if (files.size() >= 2 && qv_test::read_gray_tiff(files[0], &g)) return g;
        return broken_stripes(0, 0);
    }();
    return image;
}

inline const qv_test::gray_image& second_impression() {
    static const qv_test::gray_image image = [] {
        qv_test::gray_image g;
        const auto files = qv_test::sample_images("fvc2002-db1b");
        if (files.size() >= 2 && qv_test::read_gray_tiff(files[1], &g)) return g;
        return broken_stripes(4, -3);
    }();
    return image;
}

constexpr std::int32_t FAR_ONE_IN_10000 = 214748;

struct enrolment {
    std::int32_t result = -1;
    bytes header;
    bytes moc_template;
    std::int32_t quality = -1;
};

inline enrolment enrol(const qv_test::gray_image& image, bool with_quality, int finger_position = 2) {
    enrolment e;
    const fingerprint_image record = image.record(finger_position);
    std::uint8_t *header = nullptr, *moc_template = nullptr;
    std::int32_t header_length = 0, template_length = 0;
    e.result = qv_image_to_moc_template(&record, FAR_ONE_IN_10000, FORMAT_MOC_TILES, &header, &header_length,
                                        &moc_template, &template_length, with_quality ? &e.quality : nullptr);
    if (header != nullptr) e.header.assign(header, header + header_length);
    if (moc_template != nullptr) e.moc_template.assign(moc_template, moc_template + template_length);
    qv_free_template(header);
    qv_free_template(moc_template);
    return e;
}

struct verification {
    std::int32_t result = -1;
    bytes data;
};

inline verification verify(const qv_test::gray_image& image, const bytes& header) {
    verification v;
    const fingerprint_image record = image.record();
    std::uint8_t* data = nullptr;
    std::int32_t length = 0;
    v.result = qv_image_to_verification_data(&record, header.data(), static_cast<std::int32_t>(header.size()),
                                             &data, &length);
    if (data != nullptr) v.data.assign(data, data + length);
    qv_free_template(data);
    return v;
}

struct validation {
    std::int32_t result = -1;
    std::int32_t score = -1;
};

inline validation validate(const qv_test::gray_image& image, const bytes& header, const bytes& moc_template) {
    validation v;
    const fingerprint_image record = image.record();
    v.result = qv_image_validate_moc_template(&record, header.data(), static_cast<std::int32_t>(header.size()),
                                              moc_template.data(), static_cast<std::int32_t>(moc_template.size()),
                                              &v.score);
    return v;
}

// An enrolment header that selects the orientation branch, and the
// template that the first impression's own orientation data gives.
inline bytes orientation_header() {
    qv_test::orientation_header_fields fields;
    fields.data_mode = 0;
    return qv_test::orientation_header(fields);
}

inline bytes orientation_template(const bytes& verification_data) {
    bytes moc_template;
    qv_test::orientation_template_from_data(verification_data, {{0, 1, 1, 1, 50}}, &moc_template);
    return moc_template;
}

// The caller's floating-point state that every export must leave as it
// found it: raised flags, enabled traps and the rounding mode.
struct fp_state {
    int flags;
    int traps;
    int rounding;
    bool operator==(const fp_state& o) const {
        return flags == o.flags && traps == o.traps && rounding == o.rounding;
    }
};

inline fp_state current_fp_state() {
    return {std::fetestexcept(FE_ALL_EXCEPT), fegetexcept(), std::fegetround()};
}

}  // namespace qv_reliability
