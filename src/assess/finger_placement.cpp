// Whether a finger covers the central 180 x 180 pixels, and which half is
// the weakest when it does not cover all of them.
#include "assess/finger_placement.h"

#include <cstddef>

#include "assess/placement_internal.h"
#include "common/fp_guard.h"

namespace qv {

namespace {

// Judges a finger's cover from blocks of 3 x 3 pixels: block_covered accepts a block for darkness
// or for local contrast, coverage_figures counts the accepted ones per half, and
// placement_from_figures turns the four figures into a code. check_finger_placement stores that
// code in the context, so finger_present and get_placement_code share one pass over the pixels.
// Both test the image size first, because the unsigned subtraction of 180 in coverage_figures
// would wrap on a smaller image.
constexpr std::uint32_t PLACEMENT_SQUARE = 180;
constexpr std::uint32_t BLOCKS_PER_SIDE = 60;       // 3 x 3 blocks per side of the square
constexpr std::uint32_t BLOCKS_PER_HALF = 1800;
constexpr std::uint32_t DARK_BLOCK_SUM = 675;       // a mean of 75 or darker
constexpr std::uint8_t RIDGE_CONTRAST = 15;
constexpr std::uint32_t HALF_COVERED = 110;
constexpr std::uint32_t NO_FINGER_TOP_BOTTOM = 200;

// line[-REACH] + line[-REACH + 2] + .. + line[REACH].
template <int REACH>
std::uint32_t even_samples(const std::uint8_t* line) {
    std::uint32_t sum = 0;
    for (int dx = -REACH; dx <= REACH; dx += 2) sum += line[dx];
    return sum;
}

bool large_enough(const feature_context* context) {
    return context->gray_width >= PLACEMENT_SQUARE && context->gray_height >= PLACEMENT_SQUARE;
}

}  // namespace

std::uint8_t local_contrast(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                            std::uint32_t x, std::uint32_t y) {
    // Written so that no subtraction can wrap for images narrower than 12.
    if (x < 6 || y < 6 || x >= width || y >= height || width - x <= 6 || height - y <= 6) return 0;
    const std::uint8_t* centre = pixels + static_cast<std::size_t>(y) * width + x;
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(width);
    auto at = [&](int dx, int dy) -> std::uint32_t { return centre[dy * row + dx]; };

    std::uint32_t inner = at(-2, 0) + at(2, 0) + at(0, -2) + at(0, 2);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) inner += at(dx, dy);
    inner /= 13;

    // The 37 samples of the even grid within radius sqrt(40): in row dy
    // (-6 .. 6, two apart) the columns -reach .. reach, two apart, with
    // reach 2, 4, 6, 6, 6, 4, 2.  Each row's reach is a constant, so its
    // loop unrolls.
    std::uint32_t outer = even_samples<2>(centre - 6 * row) + even_samples<4>(centre - 4 * row) +
                          even_samples<6>(centre - 2 * row) + even_samples<6>(centre) +
                          even_samples<6>(centre + 2 * row) + even_samples<4>(centre + 4 * row) +
                          even_samples<2>(centre + 6 * row);
    outer /= 37;

    return static_cast<std::uint8_t>(inner > outer ? inner - outer : outer - inner);
}

bool block_covered(const std::uint8_t* gray, std::uint32_t width, std::uint32_t height,
                   std::uint32_t x, std::uint32_t y) {
    std::uint32_t sum = 0;
    std::uint8_t darkest = 255;
    // A block of pure 255 finds nothing darker, so its middle pixel is probed.
    std::uint32_t darkest_x = x + 1;
    std::uint32_t darkest_y = y + 1;
    for (std::uint32_t dy = 0; dy < 3; ++dy) {
        const std::uint8_t* row = gray + static_cast<std::size_t>(y + dy) * width + x;
        for (std::uint32_t dx = 0; dx < 3; ++dx) {
            sum += row[dx];
            if (row[dx] < darkest) {
                darkest = row[dx];
                darkest_x = x + dx;
                darkest_y = y + dy;
            }
        }
    }
    if (sum <= DARK_BLOCK_SUM) return true;
    // In an image exactly 180 pixels wide the outermost blocks lie too near the edge for a
    // contrast, so darkness alone can cover them.
    return local_contrast(gray, width, height, darkest_x, darkest_y) >= RIDGE_CONTRAST;
}

placement_figures coverage_figures(const std::uint8_t* gray, std::uint32_t width,
                                   std::uint32_t height) {
    const std::uint32_t left_column = (width - PLACEMENT_SQUARE) / 2;
    const std::uint32_t top_row = (height - PLACEMENT_SQUARE) / 2;
    std::uint32_t top = 0, bottom = 0, left = 0, right = 0;
    for (std::uint32_t i = 0; i < BLOCKS_PER_SIDE; ++i) {
        const std::uint32_t y = top_row + 3 * i;
        for (std::uint32_t j = 0; j < BLOCKS_PER_SIDE; ++j) {
            const std::uint32_t x = left_column + 3 * j;
            if (!block_covered(gray, width, height, x, y)) continue;
            // The square has 30 block rows above height / 2 and 30 below, also for odd heights, so
            // a half holds 1800 blocks and its figure stays within 255. Height 361 puts top_row at
            // 90 and the middle at 180.
            if (y < height / 2) ++top; else ++bottom;
            if (x < width / 2) ++left; else ++right;
        }
    }
    return placement_figures{top * 255 / BLOCKS_PER_HALF, bottom * 255 / BLOCKS_PER_HALF,
                             left * 255 / BLOCKS_PER_HALF, right * 255 / BLOCKS_PER_HALF};
}

std::int32_t placement_from_figures(const placement_figures& f) {
    if (f.top >= HALF_COVERED && f.bottom >= HALF_COVERED && f.left >= HALF_COVERED &&
        f.right >= HALF_COVERED)
        return PLACEMENT_WELL_PLACED;
    // Ties go to the earlier half: top, bottom, left, right.
    std::uint32_t weakest = f.top;
    std::int32_t code = PLACEMENT_TOP_WEAKEST;
    if (f.bottom < weakest) { weakest = f.bottom; code = PLACEMENT_BOTTOM_WEAKEST; }
    if (f.left < weakest) { weakest = f.left; code = PLACEMENT_LEFT_WEAKEST; }
    if (f.right < weakest) { weakest = f.right; code = PLACEMENT_RIGHT_WEAKEST; }
    // Top and bottom together hold the same blocks as left and right, so one pair is summed. Four
    // figures of 95 mean no finger, while four of 105 sum to 210 and keep code 14.
    if (f.top + f.bottom < NO_FINGER_TOP_BOTTOM && f.top < HALF_COVERED &&
        f.bottom < HALF_COVERED && f.left < HALF_COVERED && f.right < HALF_COVERED)
        return PLACEMENT_NO_FINGER;
    return code;
}

void check_finger_placement(feature_context* context) {
    // 0 is never a computed code, so it marks an empty cache. A context given another gray image
    // keeps the old code until this field is back at 0.
    if (context->placement_code != 0) return;
    context->placement_code = placement_from_figures(
        coverage_figures(context->gray, context->gray_width, context->gray_height));
}

result finger_present(feature_context* context, std::int32_t* present) {
    if (context == nullptr || present == nullptr) return QV_ERR_BAD_ARGUMENT;
    if (!large_enough(context)) return QV_ERR_BAD_ARGUMENT;
    check_finger_placement(context);
    *present = context->placement_code == PLACEMENT_NO_FINGER ? 0 : 1;
    return QV_OK;
}

result get_placement_code(feature_context* context, std::int32_t* code) {
    if (context == nullptr || code == nullptr) return QV_ERR_BAD_ARGUMENT;
    if (!large_enough(context)) return QV_ERR_BAD_ARGUMENT;
    check_finger_placement(context);
    // No finger is reported as the top half weakest, never as -1.
    *code = context->placement_code == PLACEMENT_NO_FINGER ? PLACEMENT_TOP_WEAKEST : context->placement_code;
    return QV_OK;
}

result query_finger_present(feature_context* context, std::int32_t* present) {
    const floating_point_guard guard;
    if (context == nullptr || present == nullptr) return QV_ERR_BAD_ARGUMENT;
    return finger_present(context, present);
}

}  // namespace qv
