#include "orientation/block_orientations.h"

#include <cmath>

namespace qv {

namespace {

constexpr std::int32_t BLOCK_FADE = 6;
constexpr std::uint32_t BLOCK_STEP = 16;
// Peaks farther from zero frequency than sqrt(40) cycles are not ridges.
constexpr int LARGEST_SQUARED_RADIUS = 40;
constexpr float ENERGY_SHARE = 0.00075f;
constexpr double PI = 3.141592653589793;

struct block_estimate {
    float angle = 0.0f;
    float strength = 0.0f;
};

block_estimate estimate_block(const std::uint8_t* image, std::uint32_t width, std::uint32_t x0,
                              std::uint32_t y0) {
    block_power s;
    float total = 0.0f;
    block_spectrum(image, width, x0, y0, BLOCK_FADE, s, &total);

    filtered_power f;
    spectral_peak_filter(s, f);
    // Zero frequency and its neighbours towards negative frequencies
    // carry the block's mean brightness, never a ridge.
    for (int r = 15; r <= 16; ++r)
        for (int c = 15; c <= 16; ++c) f[r - FILTER_FIRST_ROW][c - FILTER_FIRST_COLUMN] = 0;

    std::int32_t best = 0;
    int l = -1;
    int u = -1;
    for (int r = FILTER_FIRST_ROW; r <= FILTER_LAST_ROW; ++r) {
        for (int c = FILTER_FIRST_COLUMN; c <= FILTER_LAST_COLUMN; ++c) {
            const std::int32_t v = f[r - FILTER_FIRST_ROW][c - FILTER_FIRST_COLUMN];
            if (v > best) {
                best = v;
                l = r;
                u = c;
            }
        }
    }
    block_estimate none;
    if (l < 0) return none;
    const int dl = l - SPECTRUM_CENTRE;
    const int du = u - SPECTRUM_CENTRE;
    if (dl * dl + du * du > LARGEST_SQUARED_RADIUS) return none;

    std::int64_t e = 0;
    for (int r = l - 1; r <= l + 1; ++r)
        for (int c = u - 1; c <= u + 1; ++c) e += s[r][c];
    const float energy = static_cast<float>(static_cast<double>(e) / 256.0);
    if (!(static_cast<double>(total) * static_cast<double>(ENERGY_SHARE) <
          static_cast<double>(energy)))
        return none;

    // Centre of mass of the 3 x 3 power around the peak.
    std::int64_t mr = 0;
    for (int c = u - 1; c <= u + 1; ++c)
        mr += static_cast<std::int64_t>(s[l + 1][c]) - s[l - 1][c];
    std::int64_t mc = 0;
    for (int r = l - 1; r <= l + 1; ++r)
        mc += static_cast<std::int64_t>(s[r][u + 1]) - s[r][u - 1];
    const float mr_f = static_cast<float>(static_cast<double>(mr) / 256.0);
    const float mc_f = static_cast<float>(static_cast<double>(mc) / 256.0);
    const float y = static_cast<float>(static_cast<double>(mr_f) / energy + dl);
    const float x = static_cast<float>(static_cast<double>(mc_f) / energy + du);

    block_estimate out;
    const double xd = x;
    const double yd = y;
    out.angle = static_cast<float>(std::fmod(std::atan2(yd, xd) + PI, PI));
    out.strength = static_cast<float>(std::sqrt(xd * xd + yd * yd));
    return out;
}

}  // namespace

void spectral_peak_filter(const block_power& s, filtered_power& filtered) {
    // Powers stay below 2^25 (a block of 0 .. 255 x 1024, each transform
    // scaled by 1/32), so 16 x 2^25 and the twelve subtracted terms keep
    // every value within +-2^29: 32-bit sums are exact.
    for (int r = FILTER_FIRST_ROW; r <= FILTER_LAST_ROW; ++r) {
        const std::int32_t* up2 = s[r - 2];
        const std::int32_t* up = s[r - 1];
        const std::int32_t* here = s[r];
        const std::int32_t* down = s[r + 1];
        const std::int32_t* down2 = s[r + 2];
        std::int32_t* out = filtered[r - FILTER_FIRST_ROW];
        for (int c = FILTER_FIRST_COLUMN; c <= FILTER_LAST_COLUMN; ++c) {
            const std::int32_t near = up[c] + down[c] + here[c - 1] + here[c + 1];
            const std::int32_t far = up2[c] + down2[c] + here[c - 2] + here[c + 2];
            const std::int32_t diagonal = up[c - 1] + up[c + 1] + down[c - 1] + down[c + 1];
            out[c - FILTER_FIRST_COLUMN] = 16 * here[c] - 2 * near - far - diagonal;
        }
    }
}

bool block_grid_fits(std::uint32_t width, std::uint32_t height, std::uint32_t cols,
                     std::uint32_t rows) {
    return std::uint64_t{cols} * BLOCK_STEP + BLOCK_STEP <= width &&
           std::uint64_t{rows} * BLOCK_STEP + BLOCK_STEP <= height;
}

result block_orientations(const std::uint8_t* image, std::uint32_t width, std::uint32_t height,
                          std::uint32_t cols, std::uint32_t rows, float* angles, float* strengths) {
    if (!block_grid_fits(width, height, cols, rows)) return QV_ERR_BAD_ARGUMENT;
    const std::uint32_t xo = (width - BLOCK_STEP * cols - BLOCK_STEP) / 2;
    const std::uint32_t yo = (height - BLOCK_STEP * rows - BLOCK_STEP) / 2;
    for (std::uint32_t i = 0; i < rows; ++i) {
        for (std::uint32_t j = 0; j < cols; ++j) {
            const block_estimate e =
                estimate_block(image, width, xo + BLOCK_STEP * j, yo + BLOCK_STEP * i);
            angles[i * cols + j] = e.angle;
            strengths[i * cols + j] = e.strength;
        }
    }
    return QV_OK;
}

}  // namespace qv
