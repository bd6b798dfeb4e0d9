// The inspection picture: the cropped image at twice its size with the
// binary ridge map blended in, the minutiae, the nine enrolment tiles and,
// given an enrolment header, where the enrolled reference tile was found
// and the windows that verification would cut.  A caption strip below the
// image states the figures.
#pragma once
#include <cstdint>
#include <vector>

#include "analysis.h"
#include "report.h"

namespace qvtool {

constexpr std::uint32_t INSPECT_SCALE = 2;
constexpr std::uint32_t INSPECT_CAPTION_HEIGHT = 44;

struct rgb_picture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // 3 bytes per pixel
};

// `header` may be empty.  The report lists what the picture shows (the
// reference tile search result among it).  Throws library_error or
// decode_error for a header that the library refuses.
rgb_picture draw_inspection(const analysis& features, const std::vector<std::uint8_t>& header,
                            report* summary);

}  // namespace qvtool
