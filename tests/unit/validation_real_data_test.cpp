// Enrolment, verification and validation on the public FVC2002 DB1 B
// images (skipped when they are absent).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

using bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::int32_t ONE_IN_TEN_THOUSAND = 214748;

struct enrolment {
    bytes header, moc_template;
};

qv_test::gray_image load(const std::string& path) {
    qv_test::gray_image g;
    EXPECT_TRUE(qv_test::read_gray_tiff(path, &g)) << path;
    return g;
}

enrolment enrol(const qv_test::gray_image& image) {
    const fingerprint_image record = image.record();
    std::uint8_t *header = nullptr, *moc = nullptr;
    std::int32_t header_length = 0, template_length = 0;
    EXPECT_EQ(qv_image_to_moc_template(&record, ONE_IN_TEN_THOUSAND, FORMAT_MOC_TILES, &header,
                                       &header_length, &moc, &template_length, nullptr),
              QV_OK);
    enrolment e{bytes(header, header + header_length), bytes(moc, moc + template_length)};
    qv_free_template(header);
    qv_free_template(moc);
    return e;
}

std::int32_t validate(const qv_test::gray_image& image, const enrolment& e) {
    const fingerprint_image record = image.record();
    std::int32_t score = -1;
    EXPECT_EQ(qv_image_validate_moc_template(&record, e.header.data(),
                                             static_cast<std::int32_t>(e.header.size()),
                                             e.moc_template.data(),
                                             static_cast<std::int32_t>(e.moc_template.size()), &score),
              QV_OK);
    return score;
}

bytes verification_data(const qv_test::gray_image& image, const enrolment& e) {
    const fingerprint_image record = image.record();
    std::uint8_t* data = nullptr;
    std::int32_t length = -1;
    EXPECT_EQ(qv_image_to_verification_data(&record, e.header.data(),
                                            static_cast<std::int32_t>(e.header.size()), &data, &length),
              QV_OK);
    bytes b(data, data + length);
    qv_free_template(data);
    return b;
}

std::vector<qv_test::gray_image> db1b_images() {
    std::vector<qv_test::gray_image> images;
    for (const auto& path : qv_test::sample_images("fvc2002-db1b")) images.push_back(load(path));
    return images;
}

}  // namespace

TEST(RealData, EveryImageMatchesItsOwnEnrolment) {
    QV_REQUIRE_SAMPLE_DATA();
    const auto paths = qv_test::sample_images("fvc2002-db1b");
    ASSERT_FALSE(paths.empty());
    std::int32_t lowest = 100;
    std::string scores;
    for (const auto& path : paths) {
        const qv_test::gray_image image = load(path);
        const std::int32_t score = validate(image, enrol(image));
        EXPECT_GE(score, 51) << path;
        lowest = std::min(lowest, score);
        scores += std::to_string(score) + " ";
    }
    std::cout << "self-validation scores: " << scores << "(lowest " << lowest << ")\n";
}

TEST(RealData, VerificationOfTheSameImageIsRepeatable) {
    QV_REQUIRE_SAMPLE_DATA();
    const auto images = db1b_images();
    ASSERT_GE(images.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const enrolment e = enrol(images[i]);
        const bytes first = verification_data(images[i], e);
        ASSERT_GT(first.size(), 9u + 960) << i;  // windows and a pair table
        EXPECT_EQ(first[0], 0xC7);
        EXPECT_EQ(verification_data(images[i], e), first) << i;
    }
}

TEST(RealData, ConcurrentValidationsEqualSerialOnes) {
    QV_REQUIRE_SAMPLE_DATA();
    const auto images = db1b_images();
    ASSERT_GE(images.size(), 16u);
    // Impressions 1 and 2 of eight fingers: genuine and impostor pairs.
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t f = 0; f < 8; ++f) {
        pairs.push_back({8 * f, 8 * f + 1});
        pairs.push_back({8 * f, 8 * ((f + 1) % 8)});
    }
    std::map<std::size_t, enrolment> enrolled;
    for (const auto& p : pairs)
        if (!enrolled.count(p.first)) enrolled[p.first] = enrol(images[p.first]);
    std::vector<std::int32_t> serial, concurrent(pairs.size(), -1);
    for (const auto& p : pairs) serial.push_back(validate(images[p.second], enrolled[p.first]));

    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (std::size_t k = t; k < pairs.size(); k += 8)
                concurrent[k] = validate(images[pairs[k].second], enrolled.at(pairs[k].first));
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(concurrent, serial);
}

// Measurement, not a check: run with --gtest_also_run_disabled_tests.
// Genuine pairs: every two impressions of one finger, enrolled on the
// first; impostor pairs: first impressions of two fingers.
TEST(RealData, DISABLED_MatchRatesAtOneInTenThousand) {
    QV_REQUIRE_SAMPLE_DATA();
    const auto images = db1b_images();
    ASSERT_EQ(images.size(), 80u);
    std::vector<enrolment> enrolled;
    for (const auto& image : images) enrolled.push_back(enrol(image));
    int genuine = 0, genuine_matches = 0, impostor = 0, impostor_matches = 0;
    std::string genuine_scores, impostor_scores;
    for (std::size_t f = 0; f < 10; ++f)
        for (std::size_t a = 0; a < 8; ++a)
            for (std::size_t b = a + 1; b < 8; ++b) {
                const std::int32_t s = validate(images[8 * f + b], enrolled[8 * f + a]);
                ++genuine;
                genuine_matches += s >= 51;
                genuine_scores += std::to_string(s) + " ";
            }
    for (std::size_t f = 0; f < 10; ++f)
        for (std::size_t g = f + 1; g < 10; ++g) {
            const std::int32_t s = validate(images[8 * g], enrolled[8 * f]);
            ++impostor;
            impostor_matches += s >= 51;
            impostor_scores += std::to_string(s) + " ";
        }
    std::cout << "genuine: " << genuine_matches << " of " << genuine << " match\n"
              << "impostor: " << impostor_matches << " of " << impostor << " match\n"
              << "genuine scores: " << genuine_scores << "\nimpostor scores: " << impostor_scores << "\n";
    EXPECT_EQ(genuine, 280);
    EXPECT_EQ(impostor, 45);
}
