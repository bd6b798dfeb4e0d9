// Image quality 0..100 of a well-placed finger, computed once per context.
#include "assess/finger_placement.h"
#include "assess/quality.h"
#include "assess/quality_internal.h"
#include "common/allocation.h"
#include "common/fp_guard.h"

namespace qv {

namespace {

// Pixels read on each side of a sample, 20 neighbours per cross. The smallest accepted side leaves
// a margin of (192 - 180) / 2 = 6, so an arm of 5 fits.
constexpr std::uint32_t CROSS_ARM = 5;

// The score bands: an inconsistent image scores 0..POOR_QUALITY_TOP by its
// consistency; a consistent one starts at CONSISTENT_QUALITY_BASE and gains
// VARIATION_STEP points over the first VARIATION_KNEE of direction
// variation, then VARIATION_STEP points per STEEP_VARIATION_SPAN beyond it,
// from ABOVE_KNEE_QUALITY_BASE on.
constexpr std::uint32_t POOR_QUALITY_TOP = 25;
constexpr std::uint32_t CONSISTENT_QUALITY_BASE = 51;
constexpr std::uint32_t VARIATION_KNEE = 200;
constexpr std::uint32_t VARIATION_STEP = 24;
constexpr std::uint32_t STEEP_VARIATION_SPAN = 55;
constexpr std::uint32_t ABOVE_KNEE_QUALITY_BASE = 76;

void copy_cached(const feature_context* context, std::int32_t* quality, std::int32_t* state) {
    if (quality != nullptr) *quality = context->quality;
    if (state != nullptr) *state = context->quality_state;
}

}  // namespace

// Checks the placement first and scores the quality only for code 15. Any other code returns QV_OK
// with quality and state left at 0, so a quality of 0 is a real score only when the state is
// nonzero.
result assess_quality(feature_context* context, std::int32_t* quality, std::int32_t* placement,
                      std::int32_t* state) {
    const floating_point_guard guard;
    if (context == nullptr || (quality == nullptr && placement == nullptr && state == nullptr))
        return QV_ERR_BAD_ARGUMENT;
    // Cleared before the first call that can fail. The placement is filled in as soon as it is
    // known and keeps its code even when the quality then fails.
    if (quality != nullptr) *quality = 0;
    if (placement != nullptr) *placement = 0;
    if (state != nullptr) *state = 0;

    std::int32_t code = 0;
    result r = get_placement_code(context, &code);
    if (r != QV_OK) return r;
    if (placement != nullptr) *placement = code;
    if (code != PLACEMENT_WELL_PLACED || (quality == nullptr && state == nullptr)) return QV_OK;

    std::int32_t computed_quality = 0, computed_state = 0;
    r = compute_quality(context, &computed_quality, &computed_state);
    if (r != QV_OK) return r;
    if (quality != nullptr) *quality = computed_quality;
    if (state != nullptr) *state = computed_state;
    return QV_OK;
}

// A nonzero quality_state marks the cache as filled. It is set only after the allocation has
// succeeded, so a call that ran out of memory can be repeated. The first computation needs
// context->gray in place; a cached answer reads no pixels.
result compute_quality(feature_context* context, std::int32_t* quality, std::int32_t* state) {
    const std::uint32_t width = context->gray_width;
    const std::uint32_t height = context->gray_height;
    if (width < QUALITY_MIN_SIDE || height < QUALITY_MIN_SIDE) return QV_ERR_BAD_ARGUMENT;
    // On a cache hit this is the answer. On a miss the outputs get the uncomputed values, which
    // stay there if the allocation fails.
    copy_cached(context, quality, state);
    if (context->quality_state != QUALITY_NOT_COMPUTED) return QV_OK;

    // A side of 196 leaves 8 pixels around the 180 square: 6 for the probes' reach and 2 for the
    // border that box_mean_5x5 copies unsmoothed. A side of 192 leaves only the 6.
    const std::uint32_t cw = width < QUALITY_CROP_SIDE ? width : QUALITY_CROP_SIDE;
    const std::uint32_t ch = height < QUALITY_CROP_SIDE ? height : QUALITY_CROP_SIDE;
    // The centre is smoothed straight out of the gray image and its
    // direction codes replace it in the same buffer: the image and one
    // 196 x 196 buffer are all the quality holds.
    auto* directions = static_cast<std::uint8_t*>(qv_allocate(static_cast<std::size_t>(cw) * ch));
    if (directions == nullptr) return QV_ERR_NO_MEMORY;
    // For a 300 x 250 image the crop starts at row 27, column 52, so at byte 27 * 300 + 52 = 8152.
    // Source rows are width apart, buffer rows only cw.
    const std::uint8_t* centre =
        context->gray + static_cast<std::size_t>((height - ch) / 2) * width + (width - cw) / 2;
    box_mean_5x5(directions, centre, width, cw, ch);
    centre_directions_in_place(directions, cw, ch);

    // The codes now lie in rows of 180 bytes from the start of the buffer, so the row length is
    // QUALITY_SQUARE and no longer cw.
    const std::uint32_t consistency =
        direction_consistency(directions, QUALITY_SQUARE, QUALITY_SQUARE, CONSISTENCY_THRESHOLD);
    std::uint32_t variation = 0;
    if (consistency < CONSISTENT_ENOUGH) {
        classify_poor_image(context);
    } else {
        context->quality_state = QUALITY_CONSISTENT;
        variation = direction_variation(directions, QUALITY_SQUARE, QUALITY_SQUARE);
    }
    context->quality = quality_from_scores(variation, consistency);
    qv_release(directions);
    copy_cached(context, quality, state);
    return QV_OK;
}

// Divisions round down, which leaves gaps between the bands: consistency 139 gives 139 * 25 / 140
// = 24, variation 199 gives 23 + 51 = 74, and variation 200 gives 76.
std::int32_t quality_from_scores(std::uint32_t variation, std::uint32_t consistency) {
    if (consistency < CONSISTENT_ENOUGH)
        return static_cast<std::int32_t>(consistency * POOR_QUALITY_TOP / CONSISTENT_ENOUGH);
    if (variation == 0) return static_cast<std::int32_t>(CONSISTENT_QUALITY_BASE);
    if (variation < VARIATION_KNEE)
        return static_cast<std::int32_t>(variation * VARIATION_STEP / VARIATION_KNEE + CONSISTENT_QUALITY_BASE);
    // Variation is at least 200 here, so the unsigned subtraction cannot wrap. A variation of 255
    // gives 55 * 24 / 55 + 76 = 100.
    return static_cast<std::int32_t>((variation * VARIATION_STEP - VARIATION_KNEE * VARIATION_STEP) /
                                         STEEP_VARIATION_SPAN +
                                     ABOVE_KNEE_QUALITY_BASE);
}

// Sums, over every second pixel of the central square in both directions, the distance to the
// largest and to the smallest value on its cross. A centre of 200 between extremes 210 and 80 adds
// 10 to upper and 120 to lower, which counts toward light. Equal sums give dark, as does an image
// under 180 on a side, where both stay 0.
void classify_poor_image(feature_context* context) {
    const std::uint32_t width = context->gray_width;
    const std::uint32_t height = context->gray_height;
    const std::uint8_t* gray = context->gray;
    std::uint64_t upper = 0, lower = 0;
    if (width >= QUALITY_SQUARE && height >= QUALITY_SQUARE) {
        for (std::uint32_t y = (height - QUALITY_SQUARE) / 2; y < (height + QUALITY_SQUARE) / 2; y += 2) {
            for (std::uint32_t x = (width - QUALITY_SQUARE) / 2; x < (width + QUALITY_SQUARE) / 2;
                 x += 2) {
                const std::uint8_t centre = gray[static_cast<std::size_t>(y) * width + x];
                std::uint8_t largest = centre, smallest = centre;
                // The arms stay inside the image for every size the quality
                // accepts; the bounds only matter for smaller ones.
                for (std::uint32_t k = 1; k <= CROSS_ARM; ++k) {
                    const bool up = y >= k, down = y + k < height;
                    const bool back = x >= k, ahead = x + k < width;
                    const std::uint8_t around[4] = {
                        up ? gray[static_cast<std::size_t>(y - k) * width + x] : centre,
                        down ? gray[static_cast<std::size_t>(y + k) * width + x] : centre,
                        back ? gray[static_cast<std::size_t>(y) * width + x - k] : centre,
                        ahead ? gray[static_cast<std::size_t>(y) * width + x + k] : centre};
                    for (std::uint8_t v : around) {
                        if (v > largest) largest = v;
                        if (v < smallest) smallest = v;
                    }
                }
                upper += static_cast<std::uint32_t>(largest - centre);
                lower += static_cast<std::uint32_t>(centre - smallest);
            }
        }
    }
    // A light image: its pixels lie closer to their local maximum.
    context->quality_state = upper < lower ? QUALITY_POOR_LIGHT : QUALITY_POOR_DARK;
}

}  // namespace qv
