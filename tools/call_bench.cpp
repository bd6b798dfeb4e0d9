/*
 * Measures how long enrolment, verification and validation take on a set of images. The images are
 * read and one reference per finger is enrolled before the clock starts; worker threads then draw
 * jobs from a shared counter, each job being one image in one round. Every job writes its three
 * durations to its own slots of one array, so the workers need no lock. After the threads are
 * joined, the durations are regrouped by call and reduced to median, 95th percentile, maximum and
 * throughput.
 */
#include "call_bench.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "internal_api/internal_api.h"
#include "qvmoc.h"

namespace qvtool {
namespace {

using clock_type = std::chrono::steady_clock;

struct sample {
    std::string finger;  // file name up to the last '_'
    gray_image image;
    // The record borrows the pixels, so the sample must outlive it and its pixel vector must not
    // be resized meanwhile.
    fingerprint_image record() const {
        return fingerprint_image{static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height),
                                 500, 500, 0, 0, 0, image.pixels.data()};
    }
};

struct enrolled {
    std::vector<std::uint8_t> header, moc_template;
};

// Copies the library's two buffers into vectors and then frees them. The pointers start as null
// and are freed on either outcome; a failed enrolment returns both vectors empty.
enrolled enrol(const sample& s) {
    enrolled e;
    const fingerprint_image record = s.record();
    std::uint8_t *h = nullptr, *t = nullptr;
    std::int32_t hl = 0, tl = 0;
    if (qv_image_to_moc_template(&record, 214748, FORMAT_MOC_TILES, &h, &hl, &t, &tl, nullptr) == QV_OK) {
        e.header.assign(h, h + hl);
        e.moc_template.assign(t, t + tl);
    }
    qv_free_template(h);
    qv_free_template(t);
    return e;
}

double milliseconds_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// The three calls on one image; appends one duration per call.
void time_image(const sample& s, const enrolled& reference, double* durations) {
    const fingerprint_image record = s.record();
    auto start = clock_type::now();
    std::uint8_t *h = nullptr, *t = nullptr;
    std::int32_t hl = 0, tl = 0, quality = 0;
    // Unlike enrol, this call also asks for the quality, so the enrolment time includes computing
    // it.
    qv_image_to_moc_template(&record, 214748, FORMAT_MOC_TILES, &h, &hl, &t, &tl, &quality);
    // The clock is read before the buffers are freed, which keeps the release out of the measured
    // time.
    durations[0] = milliseconds_since(start);
    qv_free_template(h);
    qv_free_template(t);

    start = clock_type::now();
    std::uint8_t* d = nullptr;
    std::int32_t dl = 0;
    qv_image_to_verification_data(&record, reference.header.data(), static_cast<std::int32_t>(reference.header.size()),
                                  &d, &dl);
    durations[1] = milliseconds_since(start);
    qv_free_template(d);

    start = clock_type::now();
    std::int32_t score = 0;
    qv_image_validate_moc_template(&record, reference.header.data(), static_cast<std::int32_t>(reference.header.size()),
                                   reference.moc_template.data(),
                                   static_cast<std::int32_t>(reference.moc_template.size()), &score);
    durations[2] = milliseconds_since(start);
}

// Takes the durations by value because it sorts them. An empty list returns zeros, which also
// keeps the indexing below within bounds.
call_figures figures_of(const char* call, std::vector<double> durations, double wall_ms) {
    call_figures f;
    f.call = call;
    f.calls = durations.size();
    if (durations.empty()) return f;
    std::sort(durations.begin(), durations.end());
    const std::size_t n = durations.size();
    // For an even count the median is the mean of the middle two: with 4 values, those at index 1
    // and 2.
    f.median_ms = n % 2 == 1 ? durations[n / 2] : (durations[n / 2 - 1] + durations[n / 2]) / 2;
    // The nearest-rank percentile, rounded up in integers: for n = 20, (1900 + 99) / 100 - 1 = 18,
    // the 19th smallest; for n = 1 it is index 0.
    f.p95_ms = durations[std::min(n - 1, (n * 95 + 99) / 100 - 1)];
    f.max_ms = durations.back();
    f.calls_per_second = wall_ms > 0 ? 1000.0 * static_cast<double>(n) / wall_ms : 0;
    return f;
}

}  // namespace

std::vector<std::string> bench_images_in(const std::string& folder) {
    std::vector<std::string> paths;
    std::error_code error;
    // With the error code passed in, a folder that cannot be opened gives an empty list instead of
    // an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!entry.is_regular_file()) continue;
        std::string ext = entry.path().extension().string();
        // The extension is compared in lower case, so .TIF counts too. The unsigned char parameter
        // matters because tolower is undefined for negative values.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (ext == ".tif" || ext == ".tiff" || ext == ".png" || ext == ".pgm" || ext == ".pnm" || ext == ".bmp")
            paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

bench_result run_call_bench(const std::vector<std::string>& paths, unsigned threads, unsigned rounds) {
    std::vector<sample> samples;
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        try {
            sample s;
            s.image = read_image(bytes.data(), bytes.size());
            const std::string name = std::filesystem::path(path).stem().string();
            // "a_b_2.png" belongs to finger "a_b"; a name without '_' is a finger of its own, as
            // substr then takes the whole name.
            s.finger = name.substr(0, name.rfind('_'));
            samples.push_back(std::move(s));
        } catch (const image_error&) {
        }
    }
    if (samples.empty()) throw image_error("no readable image");
    // Each finger's reference is the enrolment of its first impression.
    std::map<std::string, enrolled> references;
    // "First" means first in the order of paths, so the caller's sorting decides which impression
    // becomes the reference.
    for (const sample& s : samples)
        if (references.find(s.finger) == references.end()) references[s.finger] = enrol(s);

    if (threads == 0) threads = 1;
    if (rounds == 0) rounds = 1;
    const std::size_t jobs = samples.size() * rounds;
    // Job j owns slots 3j to 3j + 2. The array has its full size before the threads start, as
    // growing it would move the slots under them.
    std::vector<double> durations(jobs * 3);
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        // The atomic increment gives each job to one worker. With 10 images and 3 rounds, job 23
        // is image 3 in the third round.
        for (std::size_t job = next++; job < jobs; job = next++) {
            const sample& s = samples[job % samples.size()];
            // The loop above entered every finger, so this lookup inserts nothing; a missing key
            // would change the map while other threads read it.
            time_image(s, references[s.finger], &durations[job * 3]);
        }
    };
    const auto start = clock_type::now();
    std::vector<std::thread> pool;
    // Counting starts at 1 because the calling thread works as well; with one thread the pool
    // stays empty.
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool) t.join();
    const double wall = milliseconds_since(start);

    bench_result result;
    result.images = samples.size();
    result.threads = threads;
    result.kernels = qv::kernels().name;
    const char* names[3] = {"enrolment", "verification", "validation"};
    double busy[3] = {0, 0, 0};
    std::vector<double> per_call[3];
    for (std::size_t job = 0; job < jobs; ++job)
        for (int c = 0; c < 3; ++c) {
            per_call[c].push_back(durations[job * 3 + static_cast<std::size_t>(c)]);
            busy[c] += durations[job * 3 + static_cast<std::size_t>(c)];
        }
    // With 1000 ms on the wall clock and busy sums of 1200, 600 and 200 ms, the calls are given
    // 600, 300 and 100 ms; 30 enrolments then make 50 per second.
    const double all_busy = busy[0] + busy[1] + busy[2];
    for (int c = 0; c < 3; ++c)
        // A call's throughput: its calls over its share of the wall clock.
        result.figures.push_back(figures_of(names[c], per_call[c], all_busy > 0 ? wall * busy[c] / all_busy : 0));
    return result;
}

}  // namespace qvtool
