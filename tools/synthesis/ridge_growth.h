// Ridges grown from noise: the field is filtered again and again with a
// Gabor-like kernel turned along the local ridge direction and tuned to the
// local period, and clipped after each pass.  Ridges line up with the flow
// and where two trains of ridges meet out of step, they end or fork, so
// endings and bifurcations fall where the pattern makes them.
#pragma once
#include <cstdint>
#include <vector>

#include "synthesis/orientation_field.h"

namespace qvtool::synthesis {

// Oriented kernels for ORIENTATIONS directions x PERIODS periods, built once
// and shared (read-only) by every thread.
class ridge_filter_bank {
public:
    static constexpr int RADIUS = 7;
    static constexpr int SIDE = 2 * RADIUS + 1;
    static constexpr int ROW = SIDE + 1;  // taps per stored row, the last 0
    static constexpr int ORIENTATIONS = 32;
    static constexpr int PERIODS = 9;  // 8, 8.5, ..., 12 pixels
    static const ridge_filter_bank& instance();

    // The kernel closest to a direction (radians) and period (pixels).
    int index(float orientation, float period) const;
    const float* kernel(int index) const { return &taps_[static_cast<std::size_t>(index) * SIDE * ROW]; }

private:
    ridge_filter_bank();
    std::vector<float> taps_;
};

// `inside` marks the pixels to grow (the finger area with a margin); the
// rest stays 0.  Returns the ridge field, -1 valley .. 1 ridge crest.
std::vector<float> grow_ridges(const ridge_flow& flow, const std::vector<std::uint8_t>& inside, int passes,
                               random_stream& random);

}  // namespace qvtool::synthesis
