#include "synthetic_finger.h"

#include <algorithm>
#include <cmath>

namespace qvtool {
namespace {

// A small portable generator, so the image is the same on every platform.
struct generator {
    std::uint32_t state;
    double next() {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / 16777216.0;
    }
};

}  // namespace

gray_image make_synthetic_finger(const synthetic_finger& p) {
    check_image_size(p.width, p.height);
    gray_image image;
    image.width = p.width;
    image.height = p.height;
    image.pixels.resize(static_cast<std::size_t>(p.width) * p.height);

    generator random{p.seed * 2654435761u + 12345u};
    // Finger outline and core in finger coordinates (origin at the centre).
    const double rx = p.width * 0.40, ry = p.height * 0.44;
    const double core_x = (random.next() - 0.5) * 30, core_y = -0.08 * p.height + (random.next() - 0.5) * 20;
    struct singularity { double x, y, sign; };
    singularity points[14];
    for (auto& s : points) {
        const double a = random.next() * 2 * M_PI, r = 0.2 + 0.6 * std::sqrt(random.next());
        s = {std::cos(a) * r * rx * 0.85, std::sin(a) * r * ry * 0.85, random.next() < 0.5 ? -1.0 : 1.0};
    }
    const double turn = p.rotation * M_PI / 180;
    const double cos_t = std::cos(turn), sin_t = std::sin(turn);
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x) {
            // Screen to finger coordinates: undo the shift, then the turn.
            const double sx = x - p.width / 2.0 - p.shift_x, sy = y - p.height / 2.0 - p.shift_y;
            const double u = sx * cos_t + sy * sin_t, v = -sx * sin_t + sy * cos_t;
            const double edge = std::sqrt((u / rx) * (u / rx) + (v / ry) * (v / ry));
            double phase;
            const double du = u - core_x, dv = v - core_y;
            if (dv < 0) {
                phase = std::sqrt(du * du + dv * dv * 1.3) / p.period;  // loop above the core
            } else {
                phase = std::sqrt(du * du + dv * dv * 0.15) / p.period;  // flatter arches below it
            }
            for (const auto& s : points) phase += s.sign * std::atan2(v - s.y, u - s.x) / (2 * M_PI);
            const double ridge = 0.5 + 0.5 * std::cos(2 * M_PI * phase);  // 1 on a ridge
            // The finger fades out over its outer tenth into the background.
            const double inside = std::clamp((1.0 - edge) / 0.1, 0.0, 1.0);
            const double value = 235 - inside * (40 + 150 * ridge) + (random.next() - 0.5) * 12;
            image.pixels[static_cast<std::size_t>(y) * p.width + x] = static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
        }
    image.x_dpi = 500;
    image.y_dpi = 500;
    return image;
}

}  // namespace qvtool
