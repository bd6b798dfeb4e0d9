/*
 * Fits a straight line to a run of traced contour points and returns its angle. One pass finds the
 * centroid, a second the scatter about it, and the smaller eigenvalue of that scatter yields the
 * slope. A slope has no sense of travel, so the middle and last points then pick the quadrant.
 */
#include <cmath>

#include "extract/minutia_detection.h"
#include "extract/truncation.h"

namespace qv {

// n must be at least 1, because the means divide by it and codes[n - 1] is read.
float line_direction(const std::uint32_t* codes, std::int32_t n) {
    std::int64_t sum_x = 0, sum_y = 0;
    for (std::int32_t k = 0; k < n; ++k) {
        sum_x += contour_x(codes[k]);
        sum_y += contour_y(codes[k]);
    }
    const double count = static_cast<float>(n);
    // A whole-pixel centre keeps the second moments exact integers.
    const std::int32_t mx = truncate_to_int(static_cast<double>(sum_x) / count + 0.5);
    const std::int32_t my = truncate_to_int(static_cast<double>(sum_y) / count + 0.5);

    // Points of one outline window lie within 35 pixels of each other, so
    // the second moments stay far inside 32 bits.
    std::int64_t sxx = 0, sxy = 0, syy = 0;
    for (std::int32_t k = 0; k < n; ++k) {
        const std::int64_t dx = contour_x(codes[k]) - mx;
        const std::int64_t dy = contour_y(codes[k]) - my;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
    }
    const double trace = static_cast<float>(sxx + syy);
    const double det = static_cast<double>(sxx * syy - sxy * sxy);
    // The smaller eigenvalue of the scatter matrix: its eigenvector is the
    // normal of the fitted line.
    const float lam = static_cast<float>((trace - std::sqrt(trace * trace - 4.0 * det)) * 0.5);

    float slope;
    // Equality would leave the division below a zero denominator, as for a vertical run, so a very
    // steep slope is used instead. Otherwise (0,0), (1,1), (2,2) give sxx = sxy = 2, lam = 0 and
    // slope -2 / (0 - 2) = 1.
    if (truncate_to_int(lam) == sxx)
        slope = 1000000.0f;
    else
        slope = static_cast<float>(-static_cast<double>(sxy) /
                                   (static_cast<double>(lam) - static_cast<double>(sxx)));
    const float intercept =
        static_cast<float>(static_cast<double>(my) - static_cast<double>(mx) * slope);

    const std::uint32_t middle = codes[n / 2];
    const std::uint32_t last = codes[n - 1];
    const std::int32_t xm = contour_x(middle), ym = contour_y(middle);
    const std::int32_t xl = contour_x(last), yl = contour_y(last);
    double sx, sy;
    if (std::fabs(slope) <= 1.0f) {
        const std::int64_t a = truncate_to_int(static_cast<double>(slope) * xl + intercept + 0.5);
        sy = (a < 0 ? -a : a) - ym >= 0 ? 1.0 : -1.0;
        sx = xl - xm >= 0 ? 1.0 : -1.0;
    } else {
        // The steep case solves the line for x; |slope| > 1 here, so the divisor cannot be zero.
        const std::int64_t a =
            truncate_to_int((static_cast<double>(yl) - intercept) / slope + 0.5);
        sy = yl - ym >= 0 ? 1.0 : -1.0;
        sx = (a < 0 ? -a : a) - xm >= 0 ? 1.0 : -1.0;
    }
    // The points supply only the signs: slope 1 with sx = -1 and sy = 1 gives 3 pi / 4.
    return static_cast<float>(std::atan2(sy * std::fabs(static_cast<double>(slope)), sx));
}

}  // namespace qv
