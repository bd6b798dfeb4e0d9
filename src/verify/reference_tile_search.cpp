// Finding the enrolled reference tile in the central square of a new ridge
// map: crop, rotate by each of nine small steps, pack to half resolution
// and slide the 24 x 24 tile over every placement.
#include "verify/reference_tile_search.h"

#include <cstring>

#include "common/allocation.h"
#include "common/bit_kernels.h"
#include "verify/fixed_point_rotation.h"

namespace qv {

const std::int8_t rotation_steps[ROTATION_STEP_COUNT] = {0, 3, -3, 6, -6, 10, -10, 15, -15};

namespace {

constexpr std::uint32_t SQUARE_SIDE = SEARCH_SQUARE_SIDE;
constexpr std::size_t SQUARE_BYTES = SQUARE_SIDE * SQUARE_SIDE;
constexpr std::uint32_t PACKED_SIDE = 128;
constexpr std::uint32_t PACKED_ROW_BYTES = PACKED_SIDE / 8;
constexpr std::size_t PACKED_BYTES = PACKED_SIDE * PACKED_ROW_BYTES;
// Scores are per mille of one more than a tile's 576 samples, so that even
// a perfect placement stays below 1000.
constexpr std::uint32_t SCORE_DIVISOR = TILE_SAMPLES + 1;
// Bits `first_bit` .. `first_bit + 23` of an image row, leftmost in bit 23.
// Bytes past the row's end are never read.
std::uint32_t row_bits_at(const std::uint8_t* row, std::uint32_t row_bytes, std::uint32_t first_bit) {
    const std::uint32_t b = first_bit / 8;
    std::uint32_t word = 0;
    for (std::uint32_t n = 0; n < 4; ++n) {
        word <<= 8;
        if (b + n < row_bytes) word |= row[b + n];
    }
    return (word >> (8 - first_bit % 8)) & TILE_ROW_MASK;
}

}  // namespace

result crop_central_square(std::uint32_t width, std::uint32_t height, const std::uint8_t* image,
                           std::uint8_t* square) {
    if (square == nullptr || (image == nullptr && width != 0 && height != 0))
        return QV_ERR_BAD_ARGUMENT;
    const std::uint32_t canvas_height = height > SQUARE_SIDE ? height : SQUARE_SIDE;
    const std::uint32_t canvas_width = width > SQUARE_SIDE ? width : SQUARE_SIDE;
    const std::size_t canvas_bytes = static_cast<std::size_t>(canvas_width) * canvas_height;
    std::uint8_t* canvas = qv_allocate_array<std::uint8_t>(canvas_bytes);
    if (canvas == nullptr) return QV_ERR_NO_MEMORY;
    std::memset(canvas, 255, canvas_bytes);

    const std::size_t top = (canvas_height - height) / 2;
    const std::size_t left = (canvas_width - width) / 2;
    for (std::size_t i = 0; i < height; ++i)
        std::memcpy(canvas + (top + i) * canvas_width + left, image + i * width, width);

    const std::size_t square_top = (canvas_height - SQUARE_SIDE) / 2;
    const std::size_t square_left = (canvas_width - SQUARE_SIDE) / 2;
    for (std::size_t r = 0; r < SQUARE_SIDE; ++r)
        std::memcpy(square + r * SQUARE_SIDE,
                    canvas + (square_top + r) * canvas_width + square_left, SQUARE_SIDE);
    qv_release(canvas);
    return QV_OK;
}

void pack_half_resolution(const std::uint8_t* square, std::uint8_t* packed) {
    for (std::uint32_t r = 0; r < PACKED_SIDE; ++r)
        pack_half_resolution_row(square + static_cast<std::size_t>(2 * r) * SQUARE_SIDE, PACKED_ROW_BYTES,
                                 packed + r * PACKED_ROW_BYTES);
}

void search_tile(const std::uint8_t* packed, std::uint32_t bits_width, std::uint32_t area_width,
                 std::uint32_t area_height, std::uint32_t area_x, std::uint32_t area_y,
                 const std::uint8_t* tile, std::uint32_t* score, std::uint32_t* column,
                 std::uint32_t* row, std::uint32_t row_step) {
    *score = 0;
    *column = 0;
    *row = 0;
    if (area_height < TILE_SIDE || area_width < TILE_SIDE || row_step == 0) return;
    const std::uint32_t row_bytes = (bits_width + 7) / 8;
    std::uint32_t best_count = 0;
    for (std::uint32_t dy = 0; dy + TILE_SIDE <= area_height; ++dy) {
        for (std::uint32_t c = area_x; c + TILE_SIDE <= area_x + area_width; ++c) {
            std::uint32_t count = 0;
            for (std::uint32_t r = 0; r < TILE_SIDE; r += row_step) {
                const std::uint8_t* image_row =
                    packed + static_cast<std::size_t>(area_y + dy + r) * row_bytes;
                count += agreeing_samples(row_bits_at(image_row, row_bytes, c), tile_row_bits(tile, r));
            }
            // Strictly greater: the first maximum in raster order stays.
            if (count > best_count) {
                best_count = count;
                *column = c - area_x;
                *row = dy;
            }
        }
    }
    *score = row_step * best_count * 1000u / SCORE_DIVISOR;
}

result find_reference_tile(const feature_context* context, const parsed_header* header,
                           tile_search_result* found) {
    if (context == nullptr || header == nullptr || found == nullptr) return QV_ERR_BAD_ARGUMENT;
    std::memset(found, 0, sizeof *found);
    if (context->ridge_map == nullptr) return QV_ERR_BAD_ARGUMENT;

    std::uint8_t* square = qv_allocate_array<std::uint8_t>(SQUARE_BYTES);
    std::uint8_t* rotated = qv_allocate_array<std::uint8_t>(SQUARE_BYTES);
    std::uint8_t* packed = qv_allocate_array<std::uint8_t>(PACKED_BYTES);
    result r = QV_ERR_NO_MEMORY;
    if (square != nullptr && rotated != nullptr && packed != nullptr)
        r = crop_central_square(context->gray_width, context->gray_height, context->ridge_map,
                                square);
    if (r == QV_OK) {
        for (std::int32_t i = 0; i < ROTATION_STEP_COUNT; ++i) {
            rotate_nearest(square, rotated, SQUARE_SIDE, SQUARE_SIDE,
                           static_cast<std::uint8_t>(rotation_steps[i]));
            pack_half_resolution(rotated, packed);
            std::uint32_t score = 0, column = 0, row = 0;
            search_tile(packed, PACKED_SIDE, PACKED_SIDE, PACKED_SIDE, 0, 0, header->reference_tile,
                        &score, &column, &row, 1);
            found->score[i] = score;
            found->column[i] = static_cast<std::int32_t>(column);
            found->row[i] = static_cast<std::int32_t>(row);
            // Among equal scores the earlier step (the smaller turn) stays.
            if (score > found->score[found->best]) found->best = i;
        }
    }
    qv_release(packed);
    qv_release(rotated);
    qv_release(square);
    return r;
}

}  // namespace qv
