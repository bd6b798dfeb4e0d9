#include "verify/orientation_branch.h"

#include <cstring>

#include "common/allocation.h"
#include "common/wipe.h"
#include "extract/extract_minutiae.h"
#include "format/pair_table.h"
#include "orientation/orientation_field.h"
#include "verify/orientation_canvas.h"
#include "verify/reference_tile_search.h"
#include "verify/verification_format.h"

namespace qv {

namespace {

constexpr double PI_AS_FLOAT = 3.1415927410125732;  // float(pi), exactly
// A step counts 1/256 turns, so step 64 gives 64 x pi / 128 = pi / 2, a quarter turn.
constexpr double STEP_RADIANS = 0.0078125;          // 2 pi / 256 = pi x 1/128

// Everything the branch holds, released together on every way out.  The
// canvas belongs to the caller's context, which keeps it with its
// extraction for a later build.
struct branch_buffers {
    const feature_context* canvas = nullptr;
    std::uint8_t* band = nullptr;
    std::uint8_t* angles = nullptr;
    std::uint8_t* strengths = nullptr;
    std::uint8_t pair_table[PAIR_BUFFER_SIZE] = {};
    std::uint32_t pair_length = 0;
    ~branch_buffers() {
        secure_wipe(pair_table, sizeof pair_table);
        qv_release(band);
        qv_release(angles);
        qv_release(strengths);
    }
};

// The turn and the shift that bring the canvas onto the enrolment: the
// search's best rotation step, and the move of the reference tile it found
// onto the header's first tile position (there, where the reference
// tile's centre lay on the enrolment canvas).
result find_registration(const feature_context* canvas, const parsed_header* header, float* theta,
                         canvas_offset* shift) {
    tile_search_result found;
    std::memset(&found, 0, sizeof found);
    const result r = find_reference_tile(canvas, header, &found);
    if (r != QV_OK) return r;
    const std::int32_t best = found.best >= 0 && found.best < ROTATION_STEP_COUNT ? found.best : 0;
    const std::int32_t step = rotation_steps[best];
    // The same turn as the search's rotation step.
    *theta = step == 0 ? 0.0f : static_cast<float>(step * PI_AS_FLOAT * STEP_RADIANS);
    *shift = registration_offset(found.column[best], found.row[best], header->tile_x[0], header->tile_y[0]);
    return QV_OK;
}

// The field reads the registered canvas band by band: one band of rows is
// all of it that exists at a time, each next band keeping the lower half
// of the last.
struct registered_bands {
    const registered_canvas* canvas;
    std::uint8_t* band;
    std::int64_t first;  // canvas row of the band's first row, -1 before the first
};

const std::uint8_t* registered_band(void* user, std::uint32_t first) {
    auto* b = static_cast<registered_bands*>(user);
    constexpr std::uint32_t kept = FIELD_BAND_ROWS - FIELD_BAND_STEP;
    constexpr std::size_t kept_bytes = std::size_t{kept} * CANVAS_WIDTH;
    if (b->first >= 0 && first == b->first + FIELD_BAND_STEP) {
        std::memmove(b->band, b->band + std::size_t{FIELD_BAND_STEP} * CANVAS_WIDTH, kept_bytes);
        b->canvas->rows(first + kept, FIELD_BAND_STEP, b->band + kept_bytes);
    } else {
        b->canvas->rows(first, FIELD_BAND_ROWS, b->band);
    }
    b->first = first;
    return b->band;
}

}  // namespace

result build_orientation_data(feature_context* context, const parsed_header* header,
                              std::uint8_t** out, std::int32_t* out_length) {
    if (context == nullptr || header == nullptr || out == nullptr || out_length == nullptr)
        return QV_ERR_BAD_ARGUMENT;
    *out = nullptr;
    *out_length = 0;

    result r = QV_OK;
    if (context->canvas == nullptr) r = normalise_canvas(context, &context->canvas);
    if (r != QV_OK) return r;
    r = extract_minutiae(context->canvas);
    if (r != QV_OK) return r;
    branch_buffers b;
    b.canvas = context->canvas;
    float theta = 0.0f;
    canvas_offset shift{0, 0};
    r = find_registration(b.canvas, header, &theta, &shift);
    if (r != QV_OK) return r;

    // Grid sizes come from header bytes; a negative one cannot fit the
    // canvas either, and is refused as the field refuses a large grid.
    if (header->grid_columns < 0 || header->grid_rows < 0) return QV_ERR_BAD_ARGUMENT;
    const auto cols = static_cast<std::uint32_t>(header->grid_columns);
    const auto rows = static_cast<std::uint32_t>(header->grid_rows);
    const std::size_t blocks = std::size_t{cols} * rows;
    b.band = static_cast<std::uint8_t*>(qv_allocate(std::size_t{FIELD_BAND_ROWS} * CANVAS_WIDTH));
    b.angles = static_cast<std::uint8_t*>(qv_allocate(blocks));
    b.strengths = static_cast<std::uint8_t*>(qv_allocate(blocks));
    if (b.band == nullptr || b.angles == nullptr || b.strengths == nullptr) return QV_ERR_NO_MEMORY;
    const registered_canvas registered(b.canvas->gray, theta, shift.y, shift.x);
    registered_bands bands{&registered, b.band, -1};
    std::uint32_t angle_count = 0;
    std::uint32_t strength_count = 0;
    r = orientation_field(image_bands{registered_band, &bands}, CANVAS_WIDTH, CANVAS_HEIGHT, cols, rows,
                          b.angles, &angle_count, b.strengths, &strength_count);
    qv_release(b.band);
    b.band = nullptr;
    if (r != QV_OK) return r;

    if (header->pair_cells != 0) {
        if (header->pair_format != PAIR_FORMAT_DISTANCES) return QV_ERR_UNSUPPORTED;
        r = build_pair_table(b.canvas->minutiae, b.canvas->minutia_count,
                             static_cast<std::uint32_t>(header->pair_cells), b.pair_table,
                             &b.pair_length);
        if (r != QV_OK) return r;
    }

    std::uint8_t* data = nullptr;
    std::uint32_t data_length = 0;
    r = serialise_orientation_data(b.pair_table, b.pair_length, b.angles, angle_count, b.strengths,
                                   strength_count, &data, &data_length);
    if (r != QV_OK) return r;
    *out = data;
    *out_length = static_cast<std::int32_t>(data_length);
    return QV_OK;
}

}  // namespace qv
