// Per-call timings of the library on a folder of images: every image is
// enrolled (with quality), verified and validated against the enrolment of
// the first impression of its finger, on one or more threads.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "image_io.h"

namespace qvtool {

struct call_figures {
    std::string call;            // "enrolment", "verification", "validation"
    std::size_t calls = 0;
    double median_ms = 0;
    double p95_ms = 0;
    double max_ms = 0;
    double calls_per_second = 0;  // over all threads, wall clock
};

struct bench_result {
    std::size_t images = 0;
    unsigned threads = 1;
    std::string kernels;  // the kernel variant the library chose
    std::vector<call_figures> figures;
};

// Times every call `rounds` times per image on `threads` threads, each
// thread taking whole images in turn.  Throws image_error when no image
// can be read.
bench_result run_call_bench(const std::vector<std::string>& paths, unsigned threads, unsigned rounds);

// The image files of a folder, sorted by name.
std::vector<std::string> bench_images_in(const std::string& folder);

}  // namespace qvtool
