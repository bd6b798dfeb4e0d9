// The tool's PNG reader on arbitrary file bytes: an image or image_error,
// nothing else, and never a read outside the buffer.
#include <cstdint>

#include "fuzz_support.h"
#include "image_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qv_fuzz::exact_copy file(data, size);
    try {
        const qvtool::gray_image image = qvtool::read_png(file.data(), file.size());
        qv_fuzz::require(image.width >= 1 && image.height >= 1 && image.width <= qvtool::MAX_IMAGE_SIDE &&
                             image.height <= qvtool::MAX_IMAGE_SIDE,
                         "image sides within the limits");
        qv_fuzz::require(image.pixels.size() == static_cast<std::size_t>(image.width) * image.height,
                         "one byte per pixel");
    } catch (const qvtool::image_error&) {
    }
    try {
        (void)qvtool::read_image(file.data(), file.size());
    } catch (const qvtool::image_error&) {
    }
    return 0;
}
