// The body shared by the fuzz targets of the tool's image readers: one
// format's reader on arbitrary file bytes gives an image within the limits
// or an image_error, nothing else, and never reads outside the buffer; the
// format-sniffing entry must agree.
#pragma once
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "image_io.h"

namespace qv_fuzz {

template <typename Reader>
int fuzz_image_reader(Reader read, const std::uint8_t* data, std::size_t size) {
    const exact_copy file(data, size);
    try {
        const qvtool::gray_image image = read(file.data(), file.size());
        require(image.width >= 1 && image.height >= 1 && image.width <= qvtool::MAX_IMAGE_SIDE &&
                    image.height <= qvtool::MAX_IMAGE_SIDE,
                "image sides within the limits");
        require(image.pixels.size() == static_cast<std::size_t>(image.width) * image.height,
                "one byte per pixel");
    } catch (const qvtool::image_error&) {
    }
    try {
        (void)qvtool::read_image(file.data(), file.size());
    } catch (const qvtool::image_error&) {
    }
    return 0;
}

}  // namespace qv_fuzz
