#include "capture_source.h"

namespace qvtool {

void add_capture_options(CLI::App* command, capture_options* options, bool flag) {
    if (flag) command->add_flag("--capture", options->capture, "capture the image from a fingerprint reader instead of IMAGE");
    command->add_option("--device", options->device, "the reader's index as `qvmoc devices` lists it (default 0)")
        ->check(CLI::NonNegativeNumber);
    command->add_option("--timeout", options->timeout, "seconds to wait for a finger on each capture (default 30)")
        ->check(CLI::Range(0.1, 3600.0));
}

#if !defined(QVMOC_WITH_FPRINT)
std::vector<gray_image> capture_for(const capture_options&, const image_minimum&, int, std::string*) {
    throw failure{"this qvmoc was built without libfprint (Debian: libfprint-2-dev), so it cannot capture", EXIT_USAGE};
}
#endif

}  // namespace qvtool
