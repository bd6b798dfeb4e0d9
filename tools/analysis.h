// The library's own view of one image, for the feature export and the
// inspection picture: the crop window in the caller's image, the context
// with the ridge map and minutiae, the placement code and the quality.
#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal_api/internal_api.h"
#include "image_io.h"

namespace qvtool {

// A non-zero result code of a library function, with what was being done.
struct library_error : std::runtime_error {
    library_error(const std::string& message, int result_code) : std::runtime_error(message), code(result_code) {}
    int code;
};

struct context_deleter {
    void operator()(qv::feature_context* context) const;
};
using context_ptr = std::unique_ptr<qv::feature_context, context_deleter>;

struct crop_window {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

struct analysis {
    crop_window crop;            // where the library's crop took its window from
    context_ptr context;         // the cropped image with its features
    std::int32_t placement = 0;  // finger placement code
    std::int32_t quality = 0;    // 0..100
    int quality_result = 0;      // the quality's result code (14: image too small)
};

// Crops like the exports do, builds a context and runs the extraction, the
// placement check and the quality.  Throws library_error.
analysis analyse_image(const gray_image& image);

// "well placed", "top half weakest", ..., "no finger".
std::string placement_words(std::int32_t code);

}  // namespace qvtool
