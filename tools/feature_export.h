// The extracted features in three exchange formats.  Minutiae stay in the
// library's own order (top to bottom); their positions are given in the
// caller's image (the crop offset added) unless a field says otherwise.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "analysis.h"
#include "report.h"

namespace qvtool {

// x, y, angle and type of every minutia, the crop window, the placement in
// words and the quality.
report features_report(const analysis& features, const gray_image& image);

// The text that NIST's minutiae matchers read, one minutia per line:
// "x y theta quality", in their convention: x the column, y = height - row
// (counted up from below the image), theta in whole degrees counter-
// clockwise from the +x axis, 0..359, pointing out and away from the ridge
// ending or the bifurcation's valley: half a turn from the ISO/IEC 19794-2
// direction the library and the ISO record use.  The quality column holds
// the image quality (the library has no quality per minutia).
std::string features_xyt(const analysis& features, const gray_image& image);
// theta of a library angle: the counter-clockwise ISO direction plus 180
// degrees, rounded to whole degrees.
int xyt_theta(std::uint8_t angle);

// Finger minutiae record of ISO/IEC 19794-2:2005 with one finger view:
// origin top-left of the caller's image, y downwards; angles counter-
// clockwise from +x in 1/256 turn; 197 pixels per cm (500 dpi); impression
// type 0 (live-scan plain); finger quality = image quality; minutia quality
// 0 (not reported); capture equipment 0; no extended data.
std::vector<std::uint8_t> features_iso19794_2(const analysis& features, const gray_image& image,
                                              int finger_position);

// The binary ridge map of the cropped image as 8-bit gray: ridge 0 (black),
// no ridge 255 (white).
std::vector<std::uint8_t> ridge_map_pixels(const analysis& features);

// Library angle (1/256 turn from +x toward +y, y downwards) turned into the
// counter-clockwise count of an upward y axis.
inline std::uint8_t counter_clockwise(std::uint8_t angle) { return static_cast<std::uint8_t>(256 - angle); }

}  // namespace qvtool
