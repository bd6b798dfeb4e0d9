/*
 * Brings a reader's image to the library's resolution and explains a refusal when too little of it
 * remains. The resolution decides between keeping the pixels and resampling them. The size check
 * takes both the original capture and the converted image, so its message can state the size in
 * the reader's own pixels as well.
 */
#include "capture/captured_image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qvtool {

namespace {

// One percent of 19.685 allows roughly 19.49 to 19.88 pixels/mm, that is 495 to 505 dpi.
bool near_500_dpi(double ppmm) { return std::fabs(ppmm - LIBRARY_PPMM) <= 0.01 * LIBRARY_PPMM; }

// A side of 400 pixels at 39.37 pixels/mm (1000 dpi) becomes 200.
std::uint32_t at_500_dpi(std::uint32_t side, double ppmm) {
    return static_cast<std::uint32_t>(std::lround(side * LIBRARY_PPMM / ppmm));
}

std::string ppmm_text(double ppmm) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f pixels/mm (%.0f dpi)", ppmm, ppmm * 25.4);
    return text;
}

}  // namespace

gray_image capture_at_500_dpi(const captured_image& capture, std::string* warning) {
    warning->clear();
    // Written as a negated comparison so that NaN, for which every comparison is false, is caught
    // along with 0 and negative values.
    if (!(capture.ppmm > 0) || !std::isfinite(capture.ppmm)) {
        *warning = capture.device + " states no resolution; the image is taken as 500 dpi";
        return capture.image;
    }
    if (near_500_dpi(capture.ppmm)) return capture.image;
    // A very short side could round to 0, so at least one pixel is kept.
    const std::uint32_t width = std::max<std::uint32_t>(1, at_500_dpi(capture.image.width, capture.ppmm));
    const std::uint32_t height = std::max<std::uint32_t>(1, at_500_dpi(capture.image.height, capture.ppmm));
    return resample(capture.image, width, height);
}

std::string capture_too_small(const captured_image& capture, const gray_image& image, const std::string& command,
                              std::uint32_t width, std::uint32_t height) {
    // The needed size is compared with what the crop leaves: of an image 400 pixels wide, 300
    // count.
    const std::uint32_t cropped_width = std::min<std::uint32_t>(image.width, 300);
    const std::uint32_t cropped_height = std::min<std::uint32_t>(image.height, 360);
    if (cropped_width >= width && cropped_height >= height) return "";
    std::string message = capture.device + " gave " + std::to_string(capture.image.width) + " x " +
                          std::to_string(capture.image.height) + " pixels";
    // This must stay the same condition under which capture_at_500_dpi resamples, or the message
    // would describe a conversion that did not take place.
    const bool resampled = capture.ppmm > 0 && std::isfinite(capture.ppmm) && !near_500_dpi(capture.ppmm);
    if (resampled)
        message += " at " + ppmm_text(capture.ppmm) + ", " + std::to_string(image.width) + " x " +
                   std::to_string(image.height) + " at 500 dpi";
    message += "; " + command + " needs at least " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels at 500 dpi";
    if (resampled) {
        const auto reader_side = [&](std::uint32_t side) {
            // Rounded up so that the stated size is enough: 200 pixels at 12 pixels/mm are 121.9,
            // given as 122.
            return static_cast<std::uint32_t>(std::ceil(side * capture.ppmm / LIBRARY_PPMM));
        };
        message += " (" + std::to_string(reader_side(width)) + " x " + std::to_string(reader_side(height)) +
                   " of this reader's pixels)";
    }
    return message;
}

}  // namespace qvtool
