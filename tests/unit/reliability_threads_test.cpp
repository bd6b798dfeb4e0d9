// Concurrent calls: 16 threads run a mix of enrolments, verifications and
// validations on different images for a few seconds, and every output must
// equal the one of a serial run.  Meant above all for the ThreadSanitizer
// build (`make test-tsan`), which also sees any data race between calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reliability_calls.h"

namespace {

using namespace qv_reliability;

// Six images give a fixed list of jobs, six per image, and run() turns each job into a comparable
// result. The list is first run serially to fill the expected results; then the threads walk the
// same list and compare by index. Images, jobs and expected results must be complete before the
// first thread starts, because the threads read them without a lock.
std::vector<qv_test::gray_image> test_images() {
    std::vector<qv_test::gray_image> images;
    for (const std::string& file : qv_test::sample_images("fvc2002-db1b")) {
        qv_test::gray_image g;
        if (qv_test::read_gray_tiff(file, &g)) images.push_back(g);
        if (images.size() == 6) return images;
    }
    // With fewer than six readable samples the ones already loaded are dropped, so the set is
    // never mixed and always holds six images.
    images.clear();
    for (int i = 0; i < 6; ++i) images.push_back(qv_test::ring_image(300, 360, 140 + 4 * i, 170 + 3 * i, 8.0 + 0.3 * i));
    return images;
}

// One call and what it gave; equal outcomes compare equal.
struct job {
    // The kind decides which fields count: with_quality is read for enrolments only, header for
    // verifications and validations, and moc_template for validations only.
    enum kind_t { enrol_image, verify_image, validate_image } kind;
    int image;
    bytes header;
    bytes moc_template;
    bool with_quality;
};

// Holds any kind of outcome: header, template and quality of an enrolment, data of a verification,
// or score of a validation. Unused fields get fixed values, so they cannot cause a difference.
struct result_bytes {
    std::int32_t result = -1;
    bytes first, second;
    std::int32_t number = -1;
    bool operator==(const result_bytes& o) const {
        return result == o.result && first == o.first && second == o.second && number == o.number;
    }
};

result_bytes run(const job& j, const std::vector<qv_test::gray_image>& images) {
    result_bytes out;
    const qv_test::gray_image& image = images[static_cast<std::size_t>(j.image)];
    switch (j.kind) {
        case job::enrol_image: {
            // The finger position follows from the image index, 1 to 6, as in the enrolments that
            // supply the headers.
            const enrolment e = enrol(image, j.with_quality, 1 + j.image);
            out = {e.result, e.header, e.moc_template, e.quality};
            break;
        }
        case job::verify_image: {
            const verification v = verify(image, j.header);
            out = {v.result, v.data, {}, 0};
            break;
        }
        case job::validate_image: {
            const validation v = validate(image, j.header, j.moc_template);
            out = {v.result, {}, {}, v.score};
            break;
        }
    }
    return out;
}

// Text that is not a number makes atof return 0. The deadline then passes at once and each thread
// still makes its two calls.
double run_seconds() {
    const char* env = std::getenv("QV_THREAD_SECONDS");
    return env != nullptr ? std::atof(env) : 3.0;
}

TEST(ReliabilityThreads, ConcurrentCallsGiveTheSerialResults) {
    const std::vector<qv_test::gray_image> images = test_images();
    const int n = static_cast<int>(images.size());

    // Serial reference run; its enrolments give the headers and templates
    // of the other jobs.
    std::vector<job> jobs;
    std::vector<enrolment> enrolled;
    for (int i = 0; i < n; ++i) {
        enrolled.push_back(enrol(images[static_cast<std::size_t>(i)], false, 1 + i));
        // Stops here on failure, since the other jobs need these headers and templates.
        ASSERT_EQ(enrolled.back().result, QV_OK) << "image " << i;
    }
    const bytes orientation = orientation_header();
    const verification own = verify(images[0], orientation);
    ASSERT_EQ(own.result, QV_OK);
    const bytes orientation_moc = orientation_template(own.data);
    for (int i = 0; i < n; ++i) {
        // The next image, wrapping from 5 to 0, supplies a header and template that were not made
        // from image i.
        const int other = (i + 1) % n;
        jobs.push_back({job::enrol_image, i, {}, {}, i % 2 == 0});
        jobs.push_back({job::verify_image, i, enrolled[static_cast<std::size_t>(other)].header, {}, false});
        jobs.push_back({job::verify_image, i, orientation, {}, false});
        jobs.push_back({job::validate_image, i, enrolled[static_cast<std::size_t>(i)].header,
                        enrolled[static_cast<std::size_t>(i)].moc_template, false});
        jobs.push_back({job::validate_image, i, enrolled[static_cast<std::size_t>(other)].header,
                        enrolled[static_cast<std::size_t>(other)].moc_template, false});
        jobs.push_back({job::validate_image, i, orientation, orientation_moc, false});
    }
    std::vector<result_bytes> expected;
    // Results keep the order of the jobs, so one index serves both lists.
    for (const job& j : jobs) expected.push_back(run(j, images));

    constexpr int THREADS = 16;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(run_seconds());
    std::atomic<int> calls{0};
    std::mutex mismatch_lock;
    std::vector<std::string> mismatches;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is captured by value because the loop changes it while threads run. The rest is
        // captured by reference and stays alive until the joins below.
        threads.emplace_back([&, t] {
            // Every thread starts on a different job and makes at least two
            // calls, however slow the build.
            for (std::size_t k = static_cast<std::size_t>(t) * 5, done = 0;
                 done < 2 || std::chrono::steady_clock::now() < deadline; ++k, ++done) {
                // With 36 jobs, thread 7 starts at 35 and goes on to 0, and thread 8 starts at 40
                // % 36 = 4. The 16 starting jobs are all different.
                const std::size_t index = k % jobs.size();
                const result_bytes got = run(jobs[index], images);
                calls.fetch_add(1);
                if (!(got == expected[index])) {
                    // The vector is shared by all threads, so appending needs the lock; the call
                    // counter is atomic and does not.
                    std::lock_guard<std::mutex> hold(mismatch_lock);
                    mismatches.push_back("thread " + std::to_string(t) + ", job " + std::to_string(index));
                }
            }
        });
    }
    // All threads must be joined before the mismatches are read without the lock.
    for (std::thread& thread : threads) thread.join();

    EXPECT_GE(calls.load(), 2 * THREADS);
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " outputs differ from the serial run, first: "
                                    << (mismatches.empty() ? "" : mismatches.front());
    std::printf("[ threads ] %d calls in %d threads\n", calls.load(), THREADS);
}

}  // namespace
