// Shared helpers of the test suite: allocation instrumentation, generated
// images, and access to the public FVC sample images.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/allocation.h"
#include "common/feature_context.h"
#include "qvmoc.h"

namespace qv_test {

// Watches the library's allocations on the calling thread while alive:
// counts them, can refuse the Nth (1-based), tracks live buffers, and
// records whether each buffer was all zeros before the release wipe and
// after it.
class allocation_tracker {
public:
    allocation_tracker();
    ~allocation_tracker();
    allocation_tracker(const allocation_tracker&) = delete;
    allocation_tracker& operator=(const allocation_tracker&) = delete;

    void fail_at(std::size_t n) { fail_at_ = n; }  // 0: never fail
    std::size_t allocations() const { return allocations_; }
    std::size_t releases() const { return releases_; }
    std::size_t live() const { return live_.size(); }
    // The most bytes live at once since the tracker was made.
    std::size_t peak_bytes() const { return peak_bytes_; }
    // Releases that skip the wipe (buffers handed to the caller).
    std::size_t unwiped_releases() const { return unwiped_; }
    // Releases whose bytes were not all zero before the allocator's own
    // wipe: buffers their owner did not wipe itself.
    std::size_t dirty_releases() const { return dirty_; }
    // Wiping releases whose bytes were not all zero after the wipe, just
    // before the memory was freed: a release that does not wipe.
    std::size_t unzeroed_after_wipe() const { return unzeroed_; }

private:
    static bool before_allocate(std::size_t n, void* self);
    static void after_allocate(void* p, std::size_t n, void* self);
    static void before_release(const void* p, std::size_t n, bool wiped, void* self);
    static void after_wipe(const void* p, std::size_t n, bool wiped, void* self);

    qv::allocation_observer observer_;
    const qv::allocation_observer* previous_;
    std::size_t fail_at_ = 0;
    std::size_t allocations_ = 0;
    std::size_t releases_ = 0;
    std::size_t unwiped_ = 0;
    std::size_t dirty_ = 0;
    std::size_t unzeroed_ = 0;
    std::map<const void*, std::size_t> live_;
    std::size_t live_bytes_ = 0;
    std::size_t peak_bytes_ = 0;
};

struct gray_image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    fingerprint_image record(int finger_position = 0) const;
};

// Concentric ridges (period in pixels) around (cx, cy), values 28..228.
gray_image ring_image(int width, int height, double cx, double cy, double period = 9.0);
gray_image uniform_image(int width, int height, std::uint8_t value);

// Hangs a packed width x height ridge image of sample(row, column) on the
// context (bit 1 = no ridge, 250 dpi), as the extraction would leave it.
void set_ridge_bits(qv::feature_context* context, std::uint32_t width, std::uint32_t height,
                    const std::function<int(int row, int column)>& sample);

// Root of the public sample images, or "" when they are absent.
std::string sample_data_dir();
// The FVC image files of one set folder (e.g. "fvc2002-db1b"), sorted.
std::vector<std::string> sample_images(const std::string& set);
// Reads an uncompressed 8-bit gray TIFF; false when it cannot.
bool read_gray_tiff(const std::string& path, gray_image* out);

}  // namespace qv_test

// Skips the current test when the sample images are absent.
#define QV_REQUIRE_SAMPLE_DATA()                                              \
    do {                                                                      \
        if (qv_test::sample_data_dir().empty())                               \
            GTEST_SKIP() << "sample images not found (../shared/data)";       \
    } while (0)
