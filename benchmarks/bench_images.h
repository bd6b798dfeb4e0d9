// The images and byte strings the benchmarks share: the first two
// impressions of FVC2002 DB1 B (generated ring images without the sample
// data), cut to the 300 x 360 that every pipeline works on after the crop.
#pragma once
#include <cstdint>
#include <vector>

#include "test_support.h"

namespace qv_bench {

// The whole image file n (0 or 1), before the crop.
const qv_test::gray_image& full_image(int n);
// Its middle 300 x 360.
const qv_test::gray_image& impression(int n);

struct enrolled {
    std::vector<std::uint8_t> header, moc_template;
};
// Enrolment of impression 0 at 1e-4.
const enrolled& enrolment();
// Verification data of impression 1 against that enrolment.
const std::vector<std::uint8_t>& verification_data();

// Peak of the library's live allocated bytes and the number of
// allocations while alive, on the calling thread (through the library's
// allocation function).
class heap_watch {
public:
    heap_watch();
    ~heap_watch();
    heap_watch(const heap_watch&) = delete;
    heap_watch& operator=(const heap_watch&) = delete;
    std::size_t peak_bytes() const { return peak_; }
    std::size_t allocations() const { return allocations_; }

private:
    static void after_allocate(void* p, std::size_t n, void* self);
    static void before_release(const void* p, std::size_t n, bool wiped, void* self);
    qv::allocation_observer observer_;
    const qv::allocation_observer* previous_;
    std::size_t live_ = 0, peak_ = 0, allocations_ = 0;
};

}  // namespace qv_bench
