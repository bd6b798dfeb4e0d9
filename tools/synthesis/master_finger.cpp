#include "synthesis/master_finger.h"

#include <algorithm>
#include <cmath>

#include "image_io.h"
#include "synthesis/orientation_field.h"
#include "synthesis/ridge_growth.h"

namespace qvtool::synthesis {

double fingertip::radius(double x, double y) const {
    const double u = x / half_width, v = y / (y < 0 ? half_height_top : half_height_bottom);
    return std::sqrt(u * u + v * v);
}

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
    if (options.forced_class) f.kind = options.kind;
    f.points = place_singular_points(f.kind, random, scale);
    f.shape.half_width = options.image_width * random.uniform(0.38, 0.46);
    f.shape.half_height_top = options.image_height * random.uniform(0.40, 0.47);
    f.shape.half_height_bottom = f.shape.half_height_top * 1.6;

    // The canvas holds the whole finger area the impressions can show.
    const double margin = 2 * 8 + 4;
    f.width = static_cast<std::uint32_t>(std::ceil(2 * f.shape.half_width + 2 * margin));
    const double top = f.shape.half_height_top + margin;
    const double bottom = std::min(f.shape.half_height_bottom, options.image_height * 0.5 + 60.0) + margin;
    f.height = static_cast<std::uint32_t>(std::ceil(top + bottom));
    f.centre_x = f.width / 2.0;
    f.centre_y = top;

    const ridge_flow flow = model_ridge_flow(f.kind, f.points, f.width, f.height, f.centre_x, f.centre_y, scale, random);
    double period_sum = 0;
    for (float p : flow.period) period_sum += p;
    f.mean_period = period_sum / static_cast<double>(flow.period.size());
    std::vector<std::uint8_t> inside(static_cast<std::size_t>(f.width) * f.height);
    for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width; ++x)
            inside[static_cast<std::size_t>(y) * f.width + x] = f.shape.radius(x - f.centre_x, y - f.centre_y) < 1.06 ? 1 : 0;
    random_stream ridge_random(mix_seed(seed, 0x52494447));
    f.ridges = grow_ridges(flow, inside, 10, ridge_random);
    return f;
}

}  // namespace qvtool::synthesis
