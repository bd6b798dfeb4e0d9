// Which of several captures of one try to send to the card: how promising
// each one is against the enrolment header before any card try, and the
// rule that ranks them.  Measured (eval --captures, docs/accuracy.md): the
// reference tile search's best score alone, ties to the earlier capture;
// this is the one place the host commands take it from.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image_io.h"
#include "report.h"
#include "internal_api/internal_api.h"

namespace qvtool {

// The figure of one image against a header, as the verification export
// would see it.  Throws library_error when the library refuses the image.
qv::capture_figure capture_figure_of(const gray_image& image, const std::vector<std::uint8_t>& header);

// The capture the host sends: the default rule's best, the earlier on
// ties; figures.size() when none of them gives anything to send.
std::size_t best_capture(const std::vector<qv::capture_figure>& figures);

report capture_figure_report(const qv::capture_figure& figure);

}  // namespace qvtool
