#include "synthesis/ridge_growth.h"

#include <algorithm>
#include <cmath>

namespace qvtool::synthesis {

const ridge_filter_bank& ridge_filter_bank::instance() {
    static const ridge_filter_bank bank;
    return bank;
}

ridge_filter_bank::ridge_filter_bank() {
    taps_.assign(static_cast<std::size_t>(ORIENTATIONS) * PERIODS * SIDE * ROW, 0.0f);
    std::vector<double> envelope(SIDE * SIDE), wave(SIDE * SIDE);
    for (int o = 0; o < ORIENTATIONS; ++o)
        for (int p = 0; p < PERIODS; ++p) {
            const double theta = M_PI * o / ORIENTATIONS, period = 8.0 + 0.5 * p;
            const double along_x = std::cos(theta), along_y = std::sin(theta);
            const double sigma_across = 0.36 * period, sigma_along = 4.2;
            double envelope_sum = 0, wave_sum = 0;
            for (int dy = -RADIUS; dy <= RADIUS; ++dy)
                for (int dx = -RADIUS; dx <= RADIUS; ++dx) {
                    const int i = (dy + RADIUS) * SIDE + dx + RADIUS;
                    const double along = dx * along_x + dy * along_y, across = -dx * along_y + dy * along_x;
                    const double e = dx * dx + dy * dy > RADIUS * RADIUS + RADIUS
                                         ? 0.0
                                         : std::exp(-0.5 * (across * across / (sigma_across * sigma_across) +
                                                            along * along / (sigma_along * sigma_along)));
                    envelope[static_cast<std::size_t>(i)] = e;
                    wave[static_cast<std::size_t>(i)] = e * std::cos(2 * M_PI * across / period);
                    envelope_sum += e;
                    wave_sum += wave[static_cast<std::size_t>(i)];
                }
            // No response to a flat field; a unit response to ridges of the
            // kernel's own period and direction.
            double response = 0;
            for (int dy = -RADIUS; dy <= RADIUS; ++dy)
                for (int dx = -RADIUS; dx <= RADIUS; ++dx) {
                    const auto i = static_cast<std::size_t>((dy + RADIUS) * SIDE + dx + RADIUS);
                    wave[i] -= envelope[i] * wave_sum / envelope_sum;
                    const double across = -dx * along_y + dy * along_x;
                    response += wave[i] * std::cos(2 * M_PI * across / period);
                }
            float* out = &taps_[(static_cast<std::size_t>(o) * PERIODS + static_cast<std::size_t>(p)) * SIDE * ROW];
            for (int r = 0; r < SIDE; ++r)
                for (int c = 0; c < SIDE; ++c)
                    out[r * ROW + c] = static_cast<float>(wave[static_cast<std::size_t>(r * SIDE + c)] / response);
        }
}

int ridge_filter_bank::index(float orientation, float period) const {
    int o = static_cast<int>(std::lround(orientation * (ORIENTATIONS / M_PI))) % ORIENTATIONS;
    if (o < 0) o += ORIENTATIONS;
    const int p = std::clamp(static_cast<int>(std::lround((period - 8.0f) * 2.0f)), 0, PERIODS - 1);
    return o * PERIODS + p;
}

std::vector<float> grow_ridges(const ridge_flow& flow, const std::vector<std::uint8_t>& inside, int passes,
                               random_stream& random) {
    constexpr int R = ridge_filter_bank::RADIUS;
    const ridge_filter_bank& bank = ridge_filter_bank::instance();
    const int width = static_cast<int>(flow.width), height = static_cast<int>(flow.height);
    const int stride = width + 2 * R + 1;  // one more column for the 16th tap
    const std::size_t padded = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height + 2 * R);
    std::vector<float> field(padded, 0.0f), next(padded, 0.0f);
    std::vector<std::uint16_t> kernel_of(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::size_t i = 0; i < kernel_of.size(); ++i)
        kernel_of[i] = static_cast<std::uint16_t>(bank.index(flow.orientation[i], flow.period[i]));

    // Seeds: sparse random specks, from which ridge trains spread and meet.
    // The sparser they are, the longer the trains run before they meet, and
    // the more the lines where they meet (with the endings and forks along
    // them) differ from finger to finger rather than follow the flow.
    const auto at = [&](int x, int y) { return static_cast<std::size_t>(y + R) * static_cast<std::size_t>(stride) + static_cast<std::size_t>(x + R); };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = random.uniform();
            if (inside[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] != 0 && u < 0.0003)
                field[at(x, y)] = random.uniform() < 0.5 ? -1.0f : 1.0f;
        }

    for (int pass = 0; pass < passes; ++pass) {
        // Early passes lift the faint response of the specks until the
        // trains fill the gaps between them; later ones only keep the
        // crests saturated.
        const float gain = pass < 7 ? 6.0f : 2.0f;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
                if (inside[i] == 0) continue;
                const float* k = bank.kernel(kernel_of[i]);
                const float* src = &field[at(x - R, y - R)];
                // Four running sums (taps 0, 4, 8, 12 / 1, 5, ... of each
                // row, the 16th tap being 0) keep the adder busy; the order
                // of the additions is fixed, so the result is too.
                float sum0 = 0, sum1 = 0, sum2 = 0, sum3 = 0;
                for (int dy = 0; dy < ridge_filter_bank::SIDE; ++dy) {
                    const float* row = src + static_cast<std::ptrdiff_t>(dy) * stride;
                    const float* krow = k + dy * ridge_filter_bank::ROW;
                    for (int dx = 0; dx < ridge_filter_bank::ROW; dx += 4) {
                        sum0 += row[dx] * krow[dx];
                        sum1 += row[dx + 1] * krow[dx + 1];
                        sum2 += row[dx + 2] * krow[dx + 2];
                        sum3 += row[dx + 3] * krow[dx + 3];
                    }
                }
                const float sum = (sum0 + sum1) + (sum2 + sum3);
                next[at(x, y)] = std::clamp(sum * gain, -1.0f, 1.0f);
            }
        }
        field.swap(next);
    }
    std::vector<float> ridges(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) ridges[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = field[at(x, y)];
    return ridges;
}

}  // namespace qvtool::synthesis
