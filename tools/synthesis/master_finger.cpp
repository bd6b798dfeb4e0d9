/*
 * Builds what stays the same about a finger from a seed and an image size. One random stream
 * supplies the class, slant, cores and deltas, outline and ridge flow in turn, so an added or
 * moved draw changes what follows it. A second stream seeds the ridge growth and then places pores
 * and creases, which need the grown ridges. The outline comes before the canvas size, and the
 * flow, mask and ridges share that canvas.
 */
#include "synthesis/master_finger.h"

#include <algorithm>
#include <cmath>

#include "image_io.h"
#include "synthesis/orientation_field.h"
#include "synthesis/ridge_growth.h"

namespace qvtool::synthesis {

// Negative y is above the centre; both halves meet smoothly at y = 0, where v is 0. With half
// heights 150 and 240, (0, -75) and (0, 120) both give 0.5.
double fingertip::radius(double x, double y) const {
    const double u = x / half_width, v = y / (y < 0 ? half_height_top : half_height_bottom);
    return std::sqrt(u * u + v * v);
}

namespace {

// What the skin itself adds, the same in every impression: sweat pores
// (small gaps on the ridge crests) and creases (thin lines across the
// ridges, most running about across the finger).
void mark_skin(master_finger& f, random_stream& random) {
    const auto w = static_cast<int>(f.width), h = static_cast<int>(f.height);
    const auto lower = [&](int x, int y, float value) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        float& r = f.ridges[static_cast<std::size_t>(y) * f.width + static_cast<std::size_t>(x)];
        // Taking the minimum lets overlapping marks keep the deepest value and never raises a
        // valley.
        r = std::min(r, value);
    };
    const int pores = static_cast<int>(f.width * f.height / 260);
    for (int i = 0; i < pores; ++i) {
        const int x = static_cast<int>(random.uniform(0, w)), y = static_cast<int>(random.uniform(0, h));
        // A try that misses a crest is dropped before its depth is drawn, so the ridges also
        // decide which numbers later marks get.
        if (f.ridges[static_cast<std::size_t>(y) * f.width + static_cast<std::size_t>(x)] < 0.7f) continue;
        const float depth = static_cast<float>(random.uniform(-0.6, 0.2));
        lower(x, y, depth);
        lower(x + 1, y, depth);
        lower(x, y + 1, depth);
        lower(x + 1, y + 1, depth);
    }
    const int creases = static_cast<int>(random.uniform(0, 5));
    for (int i = 0; i < creases; ++i) {
        const double angle = random.normal_clamped(0.35, 1.2) + (random.uniform() < 0.3 ? M_PI / 2 : 0.0);
        const double length = random.uniform(40, 200), half_width = random.uniform(0.6, 1.8);
        const double cx = random.uniform(0.2, 0.8) * w, cy = random.uniform(0.15, 0.85) * h;
        const double dx = std::cos(angle), dy = std::sin(angle);
        for (double t = -length / 2; t <= length / 2; t += 0.5) {
            const double bow = 0.0015 * t * t;  // creases curve a little
            const double px = cx + t * dx - bow * dy, py = cy + t * dy + bow * dx;
            // Full width in the middle, 30 % at the ends: 1.8 narrows to 0.54.
            const double taper = half_width * (1 - std::fabs(t) / (length / 2) * 0.7);
            // Two pixels each way are enough for the widest half width, 1.8.
            for (int oy = -2; oy <= 2; ++oy)
                for (int ox = -2; ox <= 2; ++ox) {
                    const int x = static_cast<int>(std::lround(px)) + ox, y = static_cast<int>(std::lround(py)) + oy;
                    const double d = std::fabs((x - px) * -dy + (y - py) * dx);
                    if (d <= taper) lower(x, y, -0.9f);
                }
        }
    }
}

}  // namespace

master_finger make_master_finger(std::uint32_t seed, const finger_options& options) {
    check_image_size(options.image_width, options.image_height);
    if (options.image_width < 64 || options.image_height < 64) throw image_error("a synthetic finger needs at least 64 x 64 pixels");
    random_stream random(mix_seed(seed, 0x46494E47));
    master_finger f;
    f.seed = seed;
    f.image_width = options.image_width;
    f.image_height = options.image_height;
    const double scale = std::min(options.image_width / 300.0, options.image_height / 360.0);
    f.kind = draw_class(random);
    // The class is drawn even when one is forced, which keeps the stream in step: forcing the
    // class the seed would draw gives the same finger.
    if (options.forced_class) f.kind = options.kind;
    const double turn = random.normal_clamped(0.35, 0.8);
    f.turn = turn * 180 / M_PI;
    f.points = place_singular_points(f.kind, random, scale, turn);
    f.shape.half_width = options.image_width * random.uniform(0.38, 0.46);
    f.shape.half_height_top = options.image_height * random.uniform(0.40, 0.47);
    f.shape.half_height_bottom = f.shape.half_height_top * 1.6;

    // The canvas holds the whole finger area the impressions can show.
    const double margin = 2 * 8 + 4;
    f.width = static_cast<std::uint32_t>(std::ceil(2 * f.shape.half_width + 2 * margin));
    const double top = f.shape.half_height_top + margin;
    // The lower part ends at most 60 pixels past half the image height: with 360 rows and a top
    // half height of 160, 256 becomes 240. The centre therefore lies at `top`, not at mid-canvas.
    const double bottom = std::min(f.shape.half_height_bottom, options.image_height * 0.5 + 60.0) + margin;
    f.height = static_cast<std::uint32_t>(std::ceil(top + bottom));
    f.centre_x = f.width / 2.0;
    f.centre_y = top;

    const ridge_flow flow = model_ridge_flow(f.kind, f.points, f.width, f.height, f.centre_x, f.centre_y, scale, turn, f.shape.half_width,
                                            f.shape.half_height_top, f.shape.half_height_bottom, random);
    // The flow's warp moves the cores and deltas, so the placed points give way to where they
    // show.
    f.points.cores = flow.cores;
    f.points.deltas = flow.deltas;
    double period_sum = 0;
    for (float p : flow.period) period_sum += p;
    f.mean_period = period_sum / static_cast<double>(flow.period.size());
    // The mask reaches 6 % past the outline; ridges beyond it stay 0.
    std::vector<std::uint8_t> inside(static_cast<std::size_t>(f.width) * f.height);
    for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width; ++x)
            inside[static_cast<std::size_t>(y) * f.width + x] = f.shape.radius(x - f.centre_x, y - f.centre_y) < 1.06 ? 1 : 0;
    random_stream ridge_random(mix_seed(seed, 0x52494447));
    f.ridges = grow_ridges(flow, inside, 14, ridge_random);
    mark_skin(f, ridge_random);
    return f;
}

}  // namespace qvtool::synthesis
