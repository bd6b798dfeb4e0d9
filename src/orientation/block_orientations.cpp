#include "orientation/block_orientations.h"

#include <cmath>

namespace qv {

namespace {

constexpr std::int32_t BLOCK_FADE = 6;
constexpr std::uint32_t BLOCK_STEP = FIELD_BAND_STEP;
static_assert(FIELD_BAND_ROWS == BLOCK_SIZE, "a band holds one row of blocks");
// Peaks farther from zero frequency than sqrt(40) cycles are not ridges.
constexpr int LARGEST_SQUARED_RADIUS = 40;
constexpr float ENERGY_SHARE = 0.00075f;
constexpr double PI = 3.141592653589793;

// Columns 2..29 of the filter on row r: a multiple of the vector width,
// and every tap stays inside the spectrum's 32 columns.  Powers stay below
// 2^25 (a block of 0 .. 255 x 1024, each transform scaled by 1/32), so
// 16 x 2^25 and the twelve subtracted terms keep every value within
// +-2^29: 32-bit sums are exact.
constexpr int FILTERED_FIRST = 2;
constexpr int FILTERED_WIDTH = 28;

void filter_row(const block_power& s, int r, std::int32_t* __restrict out) {
    const std::int32_t* __restrict up2 = s[r - 2] + FILTERED_FIRST;
    const std::int32_t* __restrict up = s[r - 1] + FILTERED_FIRST;
    const std::int32_t* __restrict here = s[r] + FILTERED_FIRST;
    const std::int32_t* __restrict down = s[r + 1] + FILTERED_FIRST;
    const std::int32_t* __restrict down2 = s[r + 2] + FILTERED_FIRST;
    for (int k = 0; k < FILTERED_WIDTH; ++k) {
        const std::int32_t near = up[k] + down[k] + here[k - 1] + here[k + 1];
        const std::int32_t far = up2[k] + down2[k] + here[k - 2] + here[k + 2];
        const std::int32_t diagonal = up[k - 1] + up[k + 1] + down[k - 1] + down[k + 1];
        out[k] = 16 * here[k] - 2 * near - far - diagonal;
    }
}

struct block_estimate {
    float angle = 0.0f;
    float strength = 0.0f;
};

block_estimate estimate_block(const std::uint8_t* image, std::uint32_t width, std::uint32_t x0,
                              std::uint32_t y0) {
    block_power s;
    float total = 0.0f;
    block_spectrum(image, width, x0, y0, BLOCK_FADE, s, &total);

    int l = -1;
    int u = -1;
    strongest_peak(s, &l, &u);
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

// True when every pixel of the block at (x0, 0) of a band is white, as
// the registered canvas is wherever the shift or the turn uncovers it.
// Such a block's spectrum has power at zero frequency alone, which carries
// the mean brightness: it has no estimate, and needs no transform.
bool white_block(const std::uint8_t* band, std::uint32_t width, std::uint32_t x0) {
    unsigned all = 255;
    for (int r = 0; r < BLOCK_SIZE; ++r) {
        const std::uint8_t* row = band + static_cast<std::size_t>(r) * width + x0;
        for (int c = 0; c < BLOCK_SIZE; ++c) all &= row[c];
    }
    return all == 255;
}

}  // namespace

void strongest_peak(const block_power& s, int* row, int* column) {
    *row = *column = -1;
    std::int32_t best = 0;
    for (int r = FILTER_FIRST_ROW; r <= FILTER_LAST_ROW; ++r) {
        std::int32_t filtered[FILTERED_WIDTH];
        filter_row(s, r, filtered);
        // Zero frequency and its neighbours towards negative frequencies
        // carry the block's mean brightness, never a ridge.
        if (r == SPECTRUM_CENTRE - 1 || r == SPECTRUM_CENTRE)
            filtered[SPECTRUM_CENTRE - 1 - FILTERED_FIRST] = filtered[SPECTRUM_CENTRE - FILTERED_FIRST] = 0;
        for (int c = FILTER_FIRST_COLUMN; c <= FILTER_LAST_COLUMN; ++c)
            if (filtered[c - FILTERED_FIRST] > best) {
                best = filtered[c - FILTERED_FIRST];
                *row = r;
                *column = c;
            }
    }
}

// The last block starts at 16 * (cols - 1) and is 32 wide, so it ends at 16 * cols + 16. The
// 64-bit sums keep a huge cols from wrapping to a value that passes.
bool block_grid_fits(std::uint32_t width, std::uint32_t height, std::uint32_t cols,
                     std::uint32_t rows) {
    return std::uint64_t{cols} * BLOCK_STEP + BLOCK_STEP <= width &&
           std::uint64_t{rows} * BLOCK_STEP + BLOCK_STEP <= height;
}

result block_orientations(const image_bands& image, std::uint32_t width, std::uint32_t height,
                          std::uint32_t cols, std::uint32_t rows, float* angles, float* strengths) {
    if (!block_grid_fits(width, height, cols, rows)) return QV_ERR_BAD_ARGUMENT;
    const std::uint32_t xo = (width - BLOCK_STEP * cols - BLOCK_STEP) / 2;
    const std::uint32_t yo = (height - BLOCK_STEP * rows - BLOCK_STEP) / 2;
    if (cols == 0) return QV_OK;
    for (std::uint32_t i = 0; i < rows; ++i) {
        const std::uint8_t* band = image.band(image.user, yo + BLOCK_STEP * i);
        for (std::uint32_t j = 0; j < cols; ++j) {
            const std::uint32_t x0 = xo + BLOCK_STEP * j;
            const block_estimate e = white_block(band, width, x0) ? block_estimate{} : estimate_block(band, width, x0, 0);
            angles[i * cols + j] = e.angle;
            strengths[i * cols + j] = e.strength;
        }
    }
    return QV_OK;
}

result block_orientations(const std::uint8_t* image, std::uint32_t width, std::uint32_t height,
                          std::uint32_t cols, std::uint32_t rows, float* angles, float* strengths) {
    const whole_image whole{image, width};
    return block_orientations(bands_of(&whole), width, height, cols, rows, angles, strengths);
}

}  // namespace qv
