// Which of several captures of one try to send to the card.
//
// The current rule: the capture on which the reference tile search finds
// the enrolled tile best (its best agreement, per mille), ties to the
// earlier capture.  A capture-gating rule that weighs more than the tile
// search is meant to replace it; this is its one place.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image_io.h"

namespace qvtool {

// The reference tile search's best agreement (0..1000) of the image against
// the header's tile; -1 when the header holds no tile or the search cannot
// run on the image.
int reference_tile_score(const gray_image& image, const std::vector<std::uint8_t>& header);

// The index of the best score, the earliest among equals (0 for none).
std::size_t best_capture(const std::vector<int>& scores);

}  // namespace qvtool
