// Several captures of one finger against the enrolment header: how
// promising each one is before any card try, and which one to send.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image_io.h"
#include "report.h"
#include "verify/capture_figure.h"

namespace qvtool {

// The figure of one image against a header, as the verification export
// would see it.  Throws library_error when the library refuses the image.
qv::capture_figure capture_figure_of(const gray_image& image, const std::vector<std::uint8_t>& header);

// The capture the host sends: the default rule's best, the earlier on
// ties; figures.size() when none of them gives anything to send.
std::size_t best_capture(const std::vector<qv::capture_figure>& figures);

report capture_figure_report(const qv::capture_figure& figure);

}  // namespace qvtool
