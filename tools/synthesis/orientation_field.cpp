#include "synthesis/orientation_field.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qvtool::synthesis {

double model_orientation(finger_class kind, const singular_points& points, finger_point at, double scale,
                         double turn) {
    if (kind == finger_class::arch) {
        const double cos_t = std::cos(turn), sin_t = std::sin(turn);
        at = {at.x * cos_t + at.y * sin_t, -at.x * sin_t + at.y * cos_t};
        // Ridges bowing upward over the middle of the finger, flatter toward
        // the tip and the crease: y = y0 - b exp(-x^2 / s^2).
        const double s = 95 * scale;
        const double b = 30 * scale * std::exp(-((at.y - 10 * scale) / (160 * scale)) * ((at.y - 10 * scale) / (160 * scale)));
        return turn + std::atan(2 * b * at.x / (s * s) * std::exp(-(at.x * at.x) / (s * s)));
    }
    // With y down on the image, angles run clockwise on screen; the sum over
    // the singular points is taken in the y-up frame and mirrored back.
    double angle = 0;
    for (const finger_point& c : points.cores) angle += std::atan2(-(at.y - c.y), at.x - c.x);
    for (const finger_point& d : points.deltas) angle -= std::atan2(-(at.y - d.y), at.x - d.x);
    return turn - 0.5 * angle;
}

ridge_flow model_ridge_flow(finger_class kind, const singular_points& points, std::uint32_t width,
                            std::uint32_t height, double centre_x, double centre_y, double scale,
                            double turn, double half_width, double half_height_top, double half_height_bottom,
                            random_stream& random) {
    ridge_flow flow;
    flow.width = width;
    flow.height = height;
    flow.centre_x = centre_x;
    flow.centre_y = centre_y;
    const std::size_t n = static_cast<std::size_t>(width) * height;
    flow.orientation.resize(n);
    flow.period.resize(n);

    // The perturbation bends the flow by up to about 30 degrees over a few
    // ridges.
    const smooth_noise bend_x(random, width, height, 55), bend_y(random, width, height, 55);
    const double bend = random.uniform(0.15, 0.30);
    const double tip_weight = random.uniform(0.25, 0.48);
    // The model is read through a smooth warp of the finger, so that no two
    // fingers of a class share the same flow; the warp stretches by at most
    // about half, so it moves the cores and deltas but neither adds nor
    // removes any.
    const smooth_noise warp_x(random, width, height, 200), warp_y(random, width, height, 200);
    const double warp = random.uniform(20, 55) * scale;
    const auto warped = [&](double x, double y) {
        return finger_point{x - centre_x + warp * warp_x.at(x, y), y - centre_y + warp * warp_y.at(x, y)};
    };
    // Where the singular points show: the canvas points the warp takes onto
    // them.
    for (const auto& [from, to] : {std::pair{&points.cores, &flow.cores}, std::pair{&points.deltas, &flow.deltas}})
        for (const finger_point& s : *from) {
            finger_point p = s;
            for (int i = 0; i < 30; ++i) {
                const finger_point q = warped(p.x + centre_x, p.y + centre_y);
                p = {p.x + (s.x - q.x) * 0.7, p.y + (s.y - q.y) * 0.7};
            }
            to->push_back(p);
        }
    const smooth_noise period_noise(random, width, height, 90);
    const double mean_period = random.uniform(8.0, 10.4), period_swing = random.uniform(0.3, 0.8);

    // The model is evaluated every GRID pixels and blended in between as
    // doubled-angle vectors, which is smooth everywhere but at the singular
    // points themselves.
    constexpr std::uint32_t GRID = 4;
    const std::uint32_t cols = width / GRID + 2, rows = height / GRID + 2;
    std::vector<double> grid_x(static_cast<std::size_t>(cols) * rows), grid_y(grid_x.size()), grid_p(grid_x.size());
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t c = 0; c < cols; ++c) {
            const double x = c * GRID, y = r * GRID;
            const finger_point at{x - centre_x, y - centre_y};
            const double theta = model_orientation(kind, points, warped(x, y), scale, turn);
            // Toward the rim the ridges follow the fingertip's outline (a
            // little less below the centre).  With a weight below one half
            // the blend keeps the model's cores and deltas and adds none.
            const double a = half_width, b = at.y < 0 ? half_height_top : half_height_bottom;
            const double rim = std::sqrt((at.x / a) * (at.x / a) + (at.y / b) * (at.y / b));
            const double outline = std::atan2(at.x / (a * a), -at.y / (b * b));
            const double w = tip_weight * (at.y < 0 ? 1.0 : 0.6) * std::clamp((rim - 0.35) / 0.6, 0.0, 1.0);
            double vx = (1 - w) * std::cos(2 * theta) + w * std::cos(2 * outline);
            double vy = (1 - w) * std::sin(2 * theta) + w * std::sin(2 * outline);
            const double length = std::hypot(vx, vy);
            vx /= length;
            vy /= length;
            // The perturbation bends the doubled-angle vector, so the result
            // stays continuous across the 0 / pi wrap; it fades near the
            // singular points, where it would move them.
            double near = 1e9;
            for (const finger_point& s : points.cores) near = std::min(near, std::hypot(at.x - s.x, at.y - s.y));
            for (const finger_point& s : points.deltas) near = std::min(near, std::hypot(at.x - s.x, at.y - s.y));
            const double weight = bend * std::min(1.0, near / (40 * scale));
            const std::size_t i = static_cast<std::size_t>(r) * cols + c;
            grid_x[i] = vx + weight * bend_x.at(x, y) * 2;
            grid_y[i] = vy + weight * bend_y.at(x, y) * 2;
            // Ridges run a little finer toward the tip than near the crease.
            grid_p[i] = mean_period + period_swing * period_noise.at(x, y) + 0.5 * at.y / (180 * scale);
        }
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t c = x / GRID, r = y / GRID;
            const double fx = (x % GRID) / double(GRID), fy = (y % GRID) / double(GRID);
            const std::size_t i = static_cast<std::size_t>(r) * cols + c, j = i + cols;
            const auto blend = [&](const std::vector<double>& g) {
                const double top = g[i] + (g[i + 1] - g[i]) * fx, bottom = g[j] + (g[j + 1] - g[j]) * fx;
                return top + (bottom - top) * fy;
            };
            double theta = 0.5 * std::atan2(blend(grid_y), blend(grid_x));
            if (theta < 0) theta += M_PI;
            if (theta >= M_PI) theta -= M_PI;
            const std::size_t k = static_cast<std::size_t>(y) * width + x;
            flow.orientation[k] = static_cast<float>(theta);
            flow.period[k] = static_cast<float>(std::clamp(blend(grid_p), 8.0, 12.0));
        }
    return flow;
}

}  // namespace qvtool::synthesis
