// Shared by the reliability tests: the finger images they run on, the three
// image exports on them (outputs as plain byte vectors), and a snapshot of
// the caller's floating-point environment.
#pragma once
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "qvmoc.h"
#include "support/export_calls.h"
#include "support/orientation_fixtures.h"
#include "support/test_support.h"

namespace qv_reliability {

using qv_test::bytes;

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

using qv_test::enrolment;
using qv_test::FAR_ONE_IN_10000;
using qv_test::validation;
using qv_test::verification;

// The export calls of tests/support on the images above.
inline enrolment enrol(const qv_test::gray_image& image, bool with_quality, int finger_position = 2) {
    return qv_test::enrol(image.record(finger_position), FAR_ONE_IN_10000, with_quality);
}

inline verification verify(const qv_test::gray_image& image, const bytes& header) {
    return qv_test::verify(image.record(), header);
}

inline validation validate(const qv_test::gray_image& image, const bytes& header, const bytes& moc_template) {
    return qv_test::validate(image.record(), header, moc_template);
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
