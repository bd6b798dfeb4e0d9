#include "synthesis/impression.h"

#include <algorithm>
#include <cmath>

namespace qvtool::synthesis {
namespace {

double smoothstep(double edge0, double edge1, double x) {
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Bilinear sample of the ridge field; 0 (no ridge) off the canvas.
double sample(const master_finger& f, double x, double y) {
    if (!(x >= 0 && y >= 0 && x < f.width - 1.0 && y < f.height - 1.0)) return 0.0;
    const auto ix = static_cast<std::uint32_t>(x), iy = static_cast<std::uint32_t>(y);
    const double fx = x - ix, fy = y - iy;
    const float* r = &f.ridges[static_cast<std::size_t>(iy) * f.width + ix];
    const double top = r[0] + (r[1] - r[0]) * fx;
    const double bottom = r[f.width] + (r[f.width + 1] - r[f.width]) * fx;
    return top + (bottom - top) * fy;
}

}  // namespace

impression_parameters draw_impression(std::uint32_t seed, std::uint32_t impression) {
    random_stream random(mix_seed(seed, 0x494D5052, impression));
    impression_parameters p;
    p.impression = impression;
    p.shift_x = random.normal_clamped(22, 40);
    p.shift_y = random.normal_clamped(22, 40);
    p.rotation = random.normal_clamped(7, 15);
    p.distortion = random.uniform(5.0, 24.0);
    p.pressure = random.normal_clamped(0.55, 1.0);
    p.dryness = std::max(0.0, random.uniform(-0.3, 1.0));
    p.wetness = std::max(0.0, random.uniform(-0.6, 1.0));
    p.contact = random.uniform(0.86, 1.0);
    p.cut_angle = random.uniform(0, 360);
    p.cut_depth = random.uniform() < 0.7 ? random.uniform(0.35, 1.0) : 1.0;
    p.brightness = random.uniform(215, 252);
    p.contrast = random.uniform(110, 230);
    p.noise = random.uniform(3, 22);
    return p;
}

gray_image render_impression(const master_finger& f, const impression_parameters& p) {
    const std::uint32_t width = f.image_width, height = f.image_height;
    random_stream random(mix_seed(f.seed, 0x4E4F4953, p.impression));
    const double w = width, h = height;
    const smooth_noise warp_x(random, w, h, 90), warp_y(random, w, h, 90);
    const smooth_noise patches(random, w, h, 45), wet_patches(random, w, h, 55);
    const smooth_noise specks(random, w, h, 2.6), texture(random, w, h, 6.5);
    const smooth_noise outline(random, w, h, 30), background(random, w, h, 80);

    const double turn = p.rotation * M_PI / 180, cos_t = std::cos(turn), sin_t = std::sin(turn);
    const double cut = p.cut_angle * M_PI / 180, cut_x = std::cos(cut), cut_y = std::sin(cut);
    std::vector<double> ink(static_cast<std::size_t>(width) * height, 0.0);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // Screen to finger coordinates: undo the shift, then the turn,
            // then the skin's stretch (some everywhere, most at the rim).
            const double sx = x + 0.5 - w / 2 - p.shift_x, sy = y + 0.5 - h / 2 - p.shift_y;
            double u = sx * cos_t + sy * sin_t, v = -sx * sin_t + sy * cos_t;
            const double rim = std::min(1.0, f.shape.radius(u, v));
            const double stretch = p.distortion * (0.5 + 0.5 * rim * rim);
            u += stretch * warp_x.at(x, y);
            v += stretch * warp_y.at(x, y);

            // Contact: the outline shrunk by the pressure, ragged, with one
            // side possibly lifted off the sensor.
            const double rho = f.shape.radius(u, v) / p.contact + 0.05 * outline.at(x, y);
            // The lifted side ends along a curve that bends back toward the
            // rim, as a rounded fingertip leaves the glass.
            const double across = (-u * cut_y + v * cut_x) / f.shape.half_width;
            const double side = (u * cut_x + v * cut_y) / f.shape.half_width + 0.35 * across * across;
            const double touch = smoothstep(1.0, 0.9, rho) * smoothstep(p.cut_depth, p.cut_depth - 0.12, side);
            if (touch <= 0) continue;

            const double ridge = sample(f, u + f.centre_x, v + f.centre_y);
            // Harder pressure widens the ridges; the contact's edge is light.
            const double press = p.pressure + 0.45 * patches.at(x, y) - 1.2 * (1 - touch);
            // Each print inks the ridge edges a little differently.
            double value = smoothstep(-0.35, 0.35, ridge + 0.45 * press + 0.45 * texture.at(x, y));
            // Dry skin prints ridges as broken specks.
            const double dry = p.dryness * smoothstep(-0.3, 0.5, -patches.at(x, y));
            value *= 1 - smoothstep(0.0, 0.5, specks.at(x, y) + dry - 0.6) * dry;
            // Wet patches fill the valleys.
            const double wet = p.wetness * smoothstep(0.1, 0.7, wet_patches.at(x, y));
            value += (1 - value) * wet * 0.75;
            ink[static_cast<std::size_t>(y) * width + x] = value * std::min(1.0, touch * 1.5);
        }

    // The sensor's blur (3 x 3 binomial), the background and its noise.
    gray_image image;
    image.width = width;
    image.height = height;
    image.x_dpi = image.y_dpi = 500;
    image.pixels.resize(ink.size());
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            double sum = 0, weight = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const std::int64_t xx = std::int64_t{x} + dx, yy = std::int64_t{y} + dy;
                    if (xx < 0 || yy < 0 || xx >= width || yy >= height) continue;
                    const double k = (dx == 0 ? 2 : 1) * (dy == 0 ? 2 : 1);
                    sum += k * ink[static_cast<std::size_t>(yy) * width + static_cast<std::size_t>(xx)];
                    weight += k;
                }
            const double grain = (random.uniform() + random.uniform() + random.uniform() + random.uniform() - 2.0) * 1.732;
                        // Sensor noise shows mostly where the finger touches.
            const double dark = sum / weight;
            const double gray = p.brightness + 4 * background.at(x, y) - p.contrast * dark + p.noise * (0.3 + dark) * grain;
            image.pixels[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint8_t>(std::clamp(std::lround(gray), 0L, 255L));
        }
    return image;
}

}  // namespace qvtool::synthesis
