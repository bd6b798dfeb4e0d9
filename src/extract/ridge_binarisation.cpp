#include <cstring>

#include "extract/extraction_stages.h"
#include "kernels/ridge_filter_tables.h"
#include "extract/work_buffers.h"
#include "kernels/kernels.h"

namespace qv {
namespace {

// Pixels within this distance of the left and top edges, and one more at
// the right and bottom edges, are not filtered.
constexpr std::int32_t FIRST_FILTERED = 5;
constexpr std::int32_t LAST_FILTERED_FROM_END = 7;
constexpr std::int32_t DELAY_LINES = 4;

}  // namespace

std::int32_t binarise_ridges(const std::uint8_t* direction_map, std::int32_t block_side,
                             std::int32_t width, std::int32_t height, std::uint8_t** scratch_lines,
                             std::uint8_t** rows) {
    if (block_side <= 0) return -1;
    if (width <= 0 || height <= 0) return 1;
    const std::int32_t x_first = FIRST_FILTERED;
    const std::int32_t x_last = width - LAST_FILTERED_FROM_END;
    const std::int32_t y_first = FIRST_FILTERED;
    const std::int32_t y_last = height - LAST_FILTERED_FROM_END;

    // Row y's outputs wait in a delay line until row y + 3, the last row
    // whose filter reads row y, has been filtered.
    auto write_out = [&](std::int32_t y) {
        const std::uint8_t* line = scratch_lines[y % DELAY_LINES];
        std::memcpy(rows[y] + x_first, line + x_first, static_cast<std::size_t>(x_last - x_first + 1));
    };
    // Blocks beyond the map's capacity have no direction.
    auto code_at = [&](std::int32_t bx, std::int32_t by) -> std::int32_t {
        return bx < DIRECTION_MAP_STRIDE && by < DIRECTION_MAP_STRIDE ? direction_map[by * DIRECTION_MAP_STRIDE + bx]
                                                                      : DIRECTION_NONE;
    };
    const kernel_table& kernel = kernels();
    if (x_first <= x_last) {
        for (std::int32_t y = y_first; y <= y_last; ++y) {
            std::uint8_t* line = scratch_lines[y % DELAY_LINES];
            const std::int32_t by = y / block_side;
            const std::uint8_t* const* window = rows + (y - RIDGE_KERNEL_HALF);
            // Runs of pixels whose blocks share a direction code.
            for (std::int32_t x = x_first; x <= x_last;) {
                const std::int32_t code = code_at(x / block_side, by);
                std::int32_t end = (x / block_side + 1) * block_side;  // first pixel of the next block
                while (end <= x_last && code_at(end / block_side, by) == code) end += block_side;
                if (end > x_last + 1) end = x_last + 1;
                if (code == DIRECTION_NONE)
                    std::memset(line + x, 0, static_cast<std::size_t>(end - x));
                else if (code >= 0 && code <= 7)
                    kernel.ridge_span(window, x, end - x, code, line + x);
                else
                    return -1;
                x = end;
            }
            if (y - RIDGE_KERNEL_HALF >= y_first) write_out(y - RIDGE_KERNEL_HALF);
        }
        const std::int32_t pending_from =
            y_last - RIDGE_KERNEL_HALF + 1 > y_first ? y_last - RIDGE_KERNEL_HALF + 1 : y_first;
        for (std::int32_t y = pending_from; y <= y_last; ++y) write_out(y);
    }

    // Everything outside the filtered area is background.
    for (std::int32_t y = 0; y < height; ++y) {
        if (y < y_first || y > y_last || x_first > x_last) {
            std::memset(rows[y], 0, static_cast<std::size_t>(width));
            continue;
        }
        std::memset(rows[y], 0, static_cast<std::size_t>(x_first));
        std::memset(rows[y] + x_last + 1, 0, static_cast<std::size_t>(width - x_last - 1));
    }
    return 1;
}

}  // namespace qv
