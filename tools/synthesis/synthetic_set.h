// Writing generated impressions: one image, or an FVC-style folder of
// F fingers x I impressions (1_1.png ... F_I.png) with parameters.json, the
// parameters of every image.  Fingers are shared out among worker threads;
// every image depends only on its finger and impression numbers, so the
// files are the same whatever the number of threads.
#pragma once
#include <cstdint>
#include <string>

#include "report.h"
#include "synthesis/impression.h"

namespace qvtool::synthesis {

// What an image was made from, as written to parameters.json.
report describe_impression(const master_finger& finger, const impression_parameters& p);

struct set_options {
    std::string directory;
    std::uint32_t fingers = 10, impressions = 8;
    std::uint32_t jobs = 1;
    finger_options finger;
};

// Creates the directory when missing; throws std::runtime_error (or a
// file_error or image_error) with a one-line reason.  Returns the number
// of images written.
std::uint32_t write_synthetic_set(const set_options& options);

}  // namespace qvtool::synthesis
