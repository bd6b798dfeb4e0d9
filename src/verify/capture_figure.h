// How promising a capture is against one enrolment before any card try:
// what the host sees while it builds the verification data (how well the
// enrolled reference tile was found, how many windows were cut and how
// many of them lie on the image) and what the image shows by itself
// (placement and quality).  None of it reaches the card.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/feature_context.h"

namespace qv {

struct capture_figure {
    std::int32_t present = 0;           // 1 when the finger check finds a finger
    std::int32_t placement = 0;         // placement code (-1 no finger, 0 not checked)
    std::int32_t quality = 0;           // 0..100
    std::int32_t reference_score = -1;  // best reference tile agreement per mille; -1 when not searched
    std::int32_t reference_step = 0;    // that step's rotation in 1/256 turn
    std::int32_t windows = 0;           // windows cut (0 when the tile was not found well enough)
    std::int32_t windows_inside = 0;    // windows that lie wholly on the image, not on the noise margin
    std::int32_t data_length = 0;       // bytes the card would get (0: nothing is sent)
};

// The image's own part of the figure (present, placement, quality).
// The context must have been through prepare_shared_verification.
result assess_capture_image(feature_context* context, capture_figure* figure);

// The whole figure of one capture against one header: prepares the
// context, builds (and wipes) the data and fills every field.
result describe_capture(feature_context* context, const std::uint8_t* header,
                        std::int32_t header_length, capture_figure* figure);

// A ranking rule over figures: a weighted sum, larger is better.  A
// capture with no finger, or one for which nothing would be sent, ranks
// below every capture that sends something.
struct capture_rule {
    std::int32_t reference_weight = 1;
    std::int32_t quality_weight = 0;
    std::int32_t inside_weight = 0;  // per window on the image
};
// The ranking the host uses unless told otherwise.
capture_rule default_capture_rule();
std::int64_t capture_rank(const capture_figure& figure, const capture_rule& rule);
// The index of the capture to send: the best rank, the earlier on ties;
// count when none of them would send anything (count 0 gives 0).
std::size_t choose_capture(const capture_figure* figures, std::size_t count, const capture_rule& rule);

}  // namespace qv
