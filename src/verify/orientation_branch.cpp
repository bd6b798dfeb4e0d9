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
constexpr double STEP_RADIANS = 0.0078125;          // 2 pi / 256 = pi x 1/128

// Everything the branch holds, released together on every way out.  The
// canvas belongs to the caller's context, which keeps it with its
// extraction for a later build.
struct branch_buffers {
    const feature_context* canvas = nullptr;
    std::uint8_t* turned = nullptr;
    std::uint8_t* registered = nullptr;
    std::uint8_t* angles = nullptr;
    std::uint8_t* strengths = nullptr;
    std::uint8_t pair_table[PAIR_BUFFER_SIZE] = {};
    std::uint32_t pair_length = 0;
    ~branch_buffers() {
        secure_wipe(pair_table, sizeof pair_table);
        qv_release(turned);
        qv_release(registered);
        qv_release(angles);
        qv_release(strengths);
    }
};

result register_canvas(branch_buffers& b, const parsed_header* header) {
    const std::size_t area = std::size_t{CANVAS_WIDTH} * CANVAS_HEIGHT;
    b.turned = static_cast<std::uint8_t*>(qv_allocate(area));
    b.registered = static_cast<std::uint8_t*>(qv_allocate(area));
    if (b.turned == nullptr || b.registered == nullptr) return QV_ERR_NO_MEMORY;

    tile_search_result found;
    std::memset(&found, 0, sizeof found);
    const result r = find_reference_tile(b.canvas, header, &found);
    if (r != QV_OK) return r;
    const std::int32_t best = found.best >= 0 && found.best < ROTATION_STEP_COUNT ? found.best : 0;
    const std::int32_t step = rotation_steps[best];
    if (step == 0) {
        std::memcpy(b.turned, b.canvas->gray, area);
    } else {
        // The same turn as the search's rotation step.
        const float theta = static_cast<float>(step * PI_AS_FLOAT * STEP_RADIANS);
        rotate_gray(b.canvas->gray, b.turned, theta);
    }
    // In this branch the header's first tile position is where the
    // reference tile's centre lay on the enrolment canvas.
    const canvas_offset shift = registration_offset(found.column[best], found.row[best],
                                                    header->tile_x[0], header->tile_y[0]);
    shift_gray(b.turned, b.registered, shift.y, shift.x);
    qv_release(b.turned);
    b.turned = nullptr;
    return QV_OK;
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
    r = register_canvas(b, header);
    if (r != QV_OK) return r;

    // Grid sizes come from header bytes; a negative one cannot fit the
    // canvas either, and is refused as the field refuses a large grid.
    if (header->grid_columns < 0 || header->grid_rows < 0) return QV_ERR_BAD_ARGUMENT;
    const auto cols = static_cast<std::uint32_t>(header->grid_columns);
    const auto rows = static_cast<std::uint32_t>(header->grid_rows);
    const std::size_t blocks = std::size_t{cols} * rows;
    b.angles = static_cast<std::uint8_t*>(qv_allocate(blocks));
    b.strengths = static_cast<std::uint8_t*>(qv_allocate(blocks));
    if (b.angles == nullptr || b.strengths == nullptr) return QV_ERR_NO_MEMORY;
    std::uint32_t angle_count = 0;
    std::uint32_t strength_count = 0;
    r = orientation_field(b.registered, CANVAS_WIDTH, CANVAS_HEIGHT, cols, rows, b.angles,
                          &angle_count, b.strengths, &strength_count);
    qv_release(b.registered);
    b.registered = nullptr;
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
