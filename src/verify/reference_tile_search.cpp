// Finding the enrolled reference tile in the central square of a new ridge
// map: crop, rotate by each of nine small steps, pack to half resolution
// and slide the 24 x 24 tile over every placement.
#include "verify/reference_tile_search.h"

#include <cstring>

#include "common/allocation.h"
#include "common/bit_kernels.h"
#include "kernels/kernels.h"
#include "verify/fixed_point_rotation.h"

namespace qv {

const std::int8_t rotation_steps[ROTATION_STEP_COUNT] = {0, 3, -3, 6, -6, 10, -10, 15, -15};

namespace {

constexpr std::uint32_t SQUARE_SIDE = SEARCH_SQUARE_SIDE;
constexpr std::uint32_t PACKED_SIDE = SEARCH_PACKED_SIDE;
constexpr std::uint32_t PACKED_ROW_BYTES = PACKED_SIDE / 8;
constexpr std::size_t PACKED_BYTES = PACKED_SIDE * PACKED_ROW_BYTES;
// Scores are per mille of one more than a tile's 576 samples, so that even
// a perfect placement stays below 1000.
constexpr std::uint32_t SCORE_DIVISOR = TILE_SAMPLES + 1;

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

namespace {

// The 24-bit windows of one packed row at bits first_bit .. first_bit +
// count - 1, leftmost sample in bit 23; bytes past the row's end read as 0.
void row_windows(const std::uint8_t* row, std::uint32_t row_bytes, std::uint32_t first_bit, std::uint32_t count,
                 std::uint32_t* windows) {
    auto byte_at = [row, row_bytes](std::uint32_t b) { return b < row_bytes ? std::uint32_t{row[b]} : 0u; };
    // The 32-bit word of bytes b .. b + 3 gives the windows that start in
    // byte b, and rolls on by one byte at a time.
    std::uint32_t b = first_bit / 8;
    std::uint32_t word = byte_at(b) << 24 | byte_at(b + 1) << 16 | byte_at(b + 2) << 8 | byte_at(b + 3);
    std::uint32_t bit = first_bit % 8;
    std::uint32_t j = 0;
    auto next_byte = [&] {
        ++b;
        word = word << 8 | byte_at(b + 3);
    };
    for (; j < count && bit != 0; ++j) {
        windows[j] = (word >> (8 - bit)) & TILE_ROW_MASK;
        if (++bit == 8) {
            bit = 0;
            next_byte();
        }
    }
    // Whole bytes whose word lies in the row go to the kernel; the ones
    // that read past the row's end go on here, with zeros for the missing
    // bytes.
    const std::uint32_t in_row = row_bytes > b + 3 ? row_bytes - b - 3 : 0;
    const std::uint32_t groups = (count - j) / 8 < in_row ? (count - j) / 8 : in_row;
    if (groups != 0) {
        kernels().byte_windows(row + b, groups, windows + j);
        j += 8 * groups;
        b += groups;
        word = byte_at(b) << 24 | byte_at(b + 1) << 16 | byte_at(b + 2) << 8 | byte_at(b + 3);
    }
    for (; j + 8 <= count; j += 8) {
        for (std::uint32_t m = 0; m < 8; ++m) windows[j + m] = (word >> (8 - m)) & TILE_ROW_MASK;
        next_byte();
    }
    for (std::uint32_t m = 0; j + m < count; ++m) windows[j + m] = (word >> (8 - m)) & TILE_ROW_MASK;
}

// Work space of one search: the windows of the last 24 image rows, one
// ring slot per row, and the mismatch counts of one row of placements.
struct search_space {
    std::uint32_t* ring;        // TILE_SIDE x columns
    std::uint16_t* mismatches;  // columns
};

std::size_t search_space_bytes(std::uint32_t columns) {
    return static_cast<std::size_t>(columns) * (TILE_SIDE * sizeof(std::uint32_t) + sizeof(std::uint16_t));
}

search_space carve_search_space(void* memory, std::uint32_t columns) {
    auto* ring = static_cast<std::uint32_t*>(memory);
    return {ring, reinterpret_cast<std::uint16_t*>(ring + static_cast<std::size_t>(TILE_SIDE) * columns)};
}

// The windows of an area's rows built as the search reaches them: each
// image row's windows are built once, into the ring, and serve the 24
// placement rows that cover it.
struct ring_windows {
    const std::uint8_t* packed;
    std::uint32_t row_bytes, area_x, area_y, columns;
    std::uint32_t* ring;
    std::uint32_t* slot(std::uint32_t r) const { return ring + (r % TILE_SIDE) * columns; }
    void reach(std::uint32_t r) const {
        row_windows(packed + static_cast<std::size_t>(area_y + r) * row_bytes, row_bytes, area_x, columns, slot(r));
    }
    const std::uint32_t* row(std::uint32_t r) const { return slot(r); }
};

// The windows of every row, built beforehand, row after row.
struct stored_windows {
    const std::uint32_t* windows;
    std::uint32_t columns;
    void reach(std::uint32_t) const {}
    const std::uint32_t* row(std::uint32_t r) const { return windows + static_cast<std::size_t>(r) * columns; }
};

// The kernel counts the mismatching bits of a whole row of placements.  A
// placement's agreement is the tile rows' bits less its mismatches.
template <typename Windows>
void search_in(const Windows& windows, std::uint32_t columns, std::uint32_t area_height, const std::uint8_t* tile,
               std::uint32_t row_step, std::uint16_t* mismatches, std::uint32_t* best_count, std::uint32_t* column,
               std::uint32_t* row) {
    const kernel_table& kernel = kernels();
    std::uint32_t tile_rows[TILE_SIDE];
    std::uint32_t used = 0;
    for (std::uint32_t r = 0; r < TILE_SIDE; r += row_step) tile_rows[used++] = tile_row_bits(tile, r);
    const std::uint32_t agreement_of_all = used * TILE_SIDE;
    for (std::uint32_t r = 0; r + 1 < TILE_SIDE; ++r) windows.reach(r);
    *best_count = 0;
    for (std::uint32_t dy = 0; dy + TILE_SIDE <= area_height; ++dy) {
        windows.reach(dy + TILE_SIDE - 1);
        const std::uint32_t* rows[TILE_SIDE];
        for (std::uint32_t k = 0; k < used; ++k) rows[k] = windows.row(dy + k * row_step);
        kernel.tile_mismatches(rows, used, tile_rows, columns, mismatches);
        // Strictly greater: the first maximum in raster order stays, so a
        // row's best is its first least mismatch.
        std::uint32_t c = 0;
        const std::uint32_t count = agreement_of_all - kernel.first_minimum(mismatches, columns, &c);
        if (count > *best_count) {
            *best_count = count;
            *column = c;
            *row = dy;
        }
    }
}

}  // namespace

result search_tile(const std::uint8_t* packed, std::uint32_t bits_width, std::uint32_t area_width,
                   std::uint32_t area_height, std::uint32_t area_x, std::uint32_t area_y,
                   const std::uint8_t* tile, std::uint32_t* score, std::uint32_t* column,
                   std::uint32_t* row, std::uint32_t row_step) {
    *score = 0;
    *column = 0;
    *row = 0;
    if (area_height < TILE_SIDE || area_width < TILE_SIDE || row_step == 0) return QV_OK;
    const std::uint32_t columns = area_width - TILE_SIDE + 1;
    void* memory = qv_allocate(search_space_bytes(columns));
    if (memory == nullptr) return QV_ERR_NO_MEMORY;
    const search_space space = carve_search_space(memory, columns);
    const ring_windows windows{packed, (bits_width + 7) / 8, area_x, area_y, columns, space.ring};
    std::uint32_t best_count = 0;
    search_in(windows, columns, area_height, tile, row_step, space.mismatches, &best_count, column, row);
    qv_release(memory);
    *score = row_step * best_count * 1000u / SCORE_DIVISOR;
    return QV_OK;
}

namespace {

constexpr std::uint32_t COLUMNS = PACKED_SIDE - TILE_SIDE + 1;
constexpr std::size_t STEP_WINDOWS = std::size_t{PACKED_SIDE} * COLUMNS;
static_assert(PREPARED_SEARCH_WINDOWS == ROTATION_STEP_COUNT * STEP_WINDOWS, "one window per placement column, row and step");

// The central square of the ridge map, read through a padded view: the
// square itself is never built.
padded_view central_square(const feature_context* context) {
    const std::uint32_t width = context->gray_width, height = context->gray_height;
    const std::uint32_t canvas_width = width > SQUARE_SIDE ? width : SQUARE_SIDE;
    const std::uint32_t canvas_height = height > SQUARE_SIDE ? height : SQUARE_SIDE;
    // The square's offset in the padded canvas less the image's.
    return padded_view{context->ridge_map, width, height,
                       static_cast<std::int64_t>((canvas_width - SQUARE_SIDE) / 2) -
                           static_cast<std::int64_t>((canvas_width - width) / 2),
                       static_cast<std::int64_t>((canvas_height - SQUARE_SIDE) / 2) -
                           static_cast<std::int64_t>((canvas_height - height) / 2)};
}

// The square turned by step i and packed to half resolution; only the
// samples that the packing reads are rotated.
void turned_packed_square(const padded_view& square, std::int32_t i, std::uint8_t* packed) {
    rotate_and_pack_half_resolution(square, SQUARE_SIDE, static_cast<std::uint8_t>(rotation_steps[i]), packed);
}

void keep_step(std::int32_t i, std::uint32_t best_count, std::uint32_t column, std::uint32_t row,
               tile_search_result* found) {
    const std::uint32_t score = best_count * 1000u / SCORE_DIVISOR;
    found->score[i] = score;
    found->column[i] = static_cast<std::int32_t>(column);
    found->row[i] = static_cast<std::int32_t>(row);
    // Among equal scores the earlier step (the smaller turn) stays.
    if (score > found->score[found->best]) found->best = i;
}

}  // namespace

result prepare_reference_search(feature_context* context) {
    if (context == nullptr) return QV_ERR_BAD_ARGUMENT;
    if (context->search_windows != nullptr || context->ridge_map == nullptr) return QV_OK;
    std::uint32_t* windows = qv_allocate_array<std::uint32_t>(PREPARED_SEARCH_WINDOWS);
    auto* packed = static_cast<std::uint8_t*>(qv_allocate(PACKED_BYTES));
    if (windows == nullptr || packed == nullptr) {
        qv_release(windows);
        qv_release(packed);
        return QV_ERR_NO_MEMORY;
    }
    const padded_view square = central_square(context);
    for (std::int32_t i = 0; i < ROTATION_STEP_COUNT; ++i) {
        turned_packed_square(square, i, packed);
        std::uint32_t* step = windows + static_cast<std::size_t>(i) * STEP_WINDOWS;
        for (std::uint32_t r = 0; r < PACKED_SIDE; ++r)
            row_windows(packed + r * PACKED_ROW_BYTES, PACKED_ROW_BYTES, 0, COLUMNS, step + r * COLUMNS);
    }
    qv_release(packed);
    context->search_windows = windows;
    return QV_OK;
}

result find_reference_tile(const feature_context* context, const parsed_header* header,
                           tile_search_result* found) {
    if (context == nullptr || header == nullptr || found == nullptr) return QV_ERR_BAD_ARGUMENT;
    std::memset(found, 0, sizeof *found);
    if (context->ridge_map == nullptr) return QV_ERR_BAD_ARGUMENT;

    if (context->search_windows != nullptr) {
        std::uint16_t mismatches[COLUMNS];
        for (std::int32_t i = 0; i < ROTATION_STEP_COUNT; ++i) {
            const stored_windows windows{context->search_windows + static_cast<std::size_t>(i) * STEP_WINDOWS, COLUMNS};
            std::uint32_t best_count = 0, column = 0, row = 0;
            search_in(windows, COLUMNS, PACKED_SIDE, header->reference_tile, 1, mismatches, &best_count, &column, &row);
            keep_step(i, best_count, column, row, found);
        }
        return QV_OK;
    }

    // One allocation: the packed image and the search's work space.
    auto* memory = static_cast<std::uint8_t*>(qv_allocate(PACKED_BYTES + search_space_bytes(COLUMNS)));
    if (memory == nullptr) return QV_ERR_NO_MEMORY;
    const padded_view square = central_square(context);
    std::uint8_t* packed = memory;
    const search_space space = carve_search_space(packed + PACKED_BYTES, COLUMNS);
    const ring_windows windows{packed, PACKED_ROW_BYTES, 0, 0, COLUMNS, space.ring};
    for (std::int32_t i = 0; i < ROTATION_STEP_COUNT; ++i) {
        turned_packed_square(square, i, packed);
        std::uint32_t best_count = 0, column = 0, row = 0;
        search_in(windows, COLUMNS, PACKED_SIDE, header->reference_tile, 1, space.mismatches, &best_count, &column,
                  &row);
        keep_step(i, best_count, column, row, found);
    }
    qv_release(memory);
    return QV_OK;
}

}  // namespace qv
