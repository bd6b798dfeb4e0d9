// An image as a reader gave it, and the step that makes it one the
// library takes: 500 dpi, large enough for the command.
#pragma once
#include <string>

#include "image_io.h"

namespace qvtool {

// 500 dpi in pixels per millimetre, the resolution the library assumes.
constexpr double LIBRARY_PPMM = 500.0 / 25.4;

struct captured_image {
    gray_image image;  // as the reader gave it
    double ppmm = 0;   // the reader's resolution; 0 when it states none
    std::string device;
};

// The capture at 500 dpi.  A resolution within 1 % of 500 dpi is taken as
// it is; another one is resampled bilinearly (pixel centres aligned, the
// same rule as --resample on files) to round(side x 19.685 / ppmm) pixels
// a side.  A resolution of 0 (unknown) is taken as 500 dpi and *warning
// says so; otherwise *warning is left empty.
gray_image capture_at_500_dpi(const captured_image& capture, std::string* warning);

// "" when the image at 500 dpi is large enough (after the crop to at most
// 300 x 360) for a command needing width x height; else the refusal,
// naming the size it would need, also in the reader's own pixels when its
// resolution differs.
std::string capture_too_small(const captured_image& capture, const gray_image& at_500_dpi, const std::string& command,
                              std::uint32_t width, std::uint32_t height);

}  // namespace qvtool
