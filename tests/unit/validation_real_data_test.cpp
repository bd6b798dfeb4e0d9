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

#include "support/export_calls.h"
#include "support/test_support.h"

using qv_test::bytes;

namespace {

// 2^31 / 10000, rounded down.
constexpr std::int32_t ONE_IN_TEN_THOUSAND = 214748;

qv_test::gray_image load(const std::string& path) {
    qv_test::gray_image g;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // after a failed read the caller still gets the image object.
    EXPECT_TRUE(qv_test::read_gray_tiff(path, &g)) << path;
    return g;
}

qv_test::enrolment enrol(const qv_test::gray_image& image) {
    qv_test::enrolment e = qv_test::enrol(image.record(), ONE_IN_TEN_THOUSAND);
    EXPECT_EQ(e.result, QV_OK);
    return e;
}

// Also runs on the worker threads of the concurrent test, so it must not change state shared
// between calls.
std::int32_t validate(const qv_test::gray_image& image, const qv_test::enrolment& e) {
    const qv_test::validation v = qv_test::validate(image.record(), e.header, e.moc_template);
    EXPECT_EQ(v.result, QV_OK);
    return v.score;
}

bytes verification_data(const qv_test::gray_image& image, const qv_test::enrolment& e) {
    qv_test::verification v = qv_test::verify(image.record(), e.header);
    EXPECT_EQ(v.result, QV_OK);
    return v.data;
}

// The tests pick images by position: image 8 * f + i is taken as impression i of finger f, counted
// from 0, so the paths must come grouped by finger with eight in a row.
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
        // 51 is the lowest score of a match: the smallest non-zero decision, 1, plus 50.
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
        const qv_test::enrolment e = enrol(images[i]);
        const bytes first = verification_data(images[i], e);
        // 9 is the outer tag and length (4), the form byte (1) and the window element's tag and
        // length (4); 960 is eight windows of 120 bytes. Anything longer holds a further element.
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
    // Gives 16 pairs, two for each finger; the modulo pairs the last finger with the first.
    for (std::size_t f = 0; f < 8; ++f) {
        pairs.push_back({8 * f, 8 * f + 1});
        pairs.push_back({8 * f, 8 * ((f + 1) % 8)});
    }
    // Every enrolment is made before the threads start, once for each first image. The threads
    // look them up with at(), which never inserts, so they share the map without a lock.
    std::map<std::size_t, qv_test::enrolment> enrolled;
    for (const auto& p : pairs)
        if (!enrolled.count(p.first)) enrolled[p.first] = enrol(images[p.first]);
    // Sized in advance so that each thread writes its own elements without the vector growing; -1
    // marks an element no thread has written.
    std::vector<std::int32_t> serial, concurrent(pairs.size(), -1);
    for (const auto& p : pairs) serial.push_back(validate(images[p.second], enrolled[p.first]));

    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Thread t takes every eighth pair from t on: thread 0 does pairs 0 and 8, so no two
            // threads write the same element.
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
    std::vector<qv_test::enrolment> enrolled;
    for (const auto& image : images) enrolled.push_back(enrol(image));
    int genuine = 0, genuine_matches = 0, impostor = 0, impostor_matches = 0;
    std::string genuine_scores, impostor_scores;
    // Ten fingers with 8 x 7 / 2 = 28 pairs each give the 280 checked below.
    for (std::size_t f = 0; f < 10; ++f)
        for (std::size_t a = 0; a < 8; ++a)
            for (std::size_t b = a + 1; b < 8; ++b) {
                const std::int32_t s = validate(images[8 * f + b], enrolled[8 * f + a]);
                ++genuine;
                genuine_matches += s >= 51;
                genuine_scores += std::to_string(s) + " ";
            }
    // 10 x 9 / 2 = 45 pairs, each two fingers compared in one direction only.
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
    // Only the pair counts are checked here, so a poor match rate does not fail the test.
    EXPECT_EQ(genuine, 280);
    EXPECT_EQ(impostor, 45);
}
