/*
 * Supplies the generator's random numbers and smooth fields. The uniform and normal values, and
 * the lattice of a field, come from one 64-bit state that each draw advances, so results depend on
 * the order of calls. Once built, a field can be read in any order without drawing.
 */
#include "synthesis/random_fields.h"

#include <algorithm>
#include <cmath>

namespace qvtool::synthesis {

std::uint64_t mix_seed(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    random_stream s(a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full ^
                    (c + 0x165667B19E3779F9ull) * 0xD6E8FEB86659FD93ull);
    s.next();
    return s.next();
}

std::uint64_t random_stream::next() {
    // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The top 53 bits times 2^-53, so 1 is never reached.
double random_stream::uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

double random_stream::normal() {
    // Turning [0, 1) into (0, 1] keeps the logarithm finite.
    const double u = 1.0 - uniform(), v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * M_PI * v);
}

double random_stream::normal_clamped(double deviation, double limit) {
    return std::clamp(normal() * deviation, -limit, limit);
}

// Takes one draw per lattice point: a width of 300 at spacing 90 needs 4 + 2 = 6 columns.
smooth_noise::smooth_noise(random_stream& random, double width, double height, double spacing)
    : spacing_(spacing),
      cols_(static_cast<int>(std::ceil(width / spacing)) + 2),
      rows_(static_cast<int>(std::ceil(height / spacing)) + 2) {
    values_.resize(static_cast<std::size_t>(cols_) * static_cast<std::size_t>(rows_));
    for (double& v : values_) v = random.uniform(-1.0, 1.0);
}

double smooth_noise::at(double x, double y) const {
    // Stops just short of the last column so that ix + 1 exists: with 6 columns gx ends at
    // 4.999999 and ix at 4.
    const double gx = std::clamp(x / spacing_, 0.0, cols_ - 1.000001);
    const double gy = std::clamp(y / spacing_, 0.0, rows_ - 1.000001);
    const int ix = static_cast<int>(gx), iy = static_cast<int>(gy);
    double fx = gx - ix, fy = gy - iy;
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    const std::size_t i = static_cast<std::size_t>(iy) * static_cast<std::size_t>(cols_) + static_cast<std::size_t>(ix);
    const std::size_t below = i + static_cast<std::size_t>(cols_);
    const double top = values_[i] + (values_[i + 1] - values_[i]) * fx;
    const double bottom = values_[below] + (values_[below + 1] - values_[below]) * fx;
    return top + (bottom - top) * fy;
}

}  // namespace qvtool::synthesis
