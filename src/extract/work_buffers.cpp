/*
 * Sets up and tears down the working memory of one extraction in a record that the caller
 * provides. Allocation first gives the record null pointers, sizes and defaults, then obtains the
 * row table, the scratch lines and the two block maps in turn, so that a later failure can hand
 * the half-built record to the release function. The row table only points into the caller's
 * image, which must outlive its use and is not freed here.
 */
#include "extract/work_buffers.h"

#include <cstring>

#include "common/allocation.h"
#include "common/wipe.h"

namespace qv {
namespace {

// A map of `rows` x `columns` cells in one zeroed allocation, addressed
// through a table of row pointers.  Returns the table, or null.
template <typename T>
T** allocate_block_map(std::int32_t rows, std::int32_t columns) {
    const std::size_t row_count = static_cast<std::size_t>(rows);
    const std::size_t column_count = static_cast<std::size_t>(columns);
    // The product is tested before it is formed, since a wrapped count would give too few cells
    // for the row pointers.
    if (column_count != 0 && row_count > static_cast<std::size_t>(-1) / column_count) return nullptr;
    T** table = qv_allocate_array<T*>(row_count);
    if (table == nullptr) return nullptr;
    const std::size_t cells = row_count * column_count;
    T* cells_start = qv_allocate_array<T>(cells);
    if (cells_start == nullptr) {
        qv_release(table);
        return nullptr;
    }
    std::memset(cells_start, 0, cells * sizeof(T));
    for (std::int32_t r = 0; r < rows; ++r)
        table[r] = cells_start + static_cast<std::size_t>(r) * static_cast<std::size_t>(columns);
    return table;
}

// The cells hang on the first row pointer (a map has at least one row).
template <typename T>
void release_block_map(T** table) {
    if (table == nullptr) return;
    qv_release(table[0]);
    qv_release(table);
}

}  // namespace

work_buffer_code allocate_extraction_buffers(extraction_buffers* buffers, std::uint8_t* work_image,
                                         std::uint32_t width, std::uint32_t height) {
    // The pointers must be null before the first allocation that can fail, because the release
    // function reads them. Whatever they held before is overwritten, not freed.
    buffers->row_table = nullptr;
    buffers->scratch_lines = nullptr;
    buffers->direction_copy = nullptr;
    buffers->block_energy = nullptr;
    buffers->scratch_length = width > height ? width : height;
    // The extra block takes in a partial last one and keeps both counts at least 1: width 300
    // gives 21 + 1 = 22, and width 280 gives 20 + 1 = 21.
    buffers->bw = static_cast<std::int32_t>(width / BLOCK_SIDE + 1);
    buffers->bh = static_cast<std::int32_t>(height / BLOCK_SIDE + 1);
    std::memset(buffers->direction_map, DIRECTION_NONE, sizeof buffers->direction_map);
    buffers->raw_count = 0;

    buffers->row_table = qv_allocate_array<std::uint8_t*>(height);
    if (buffers->row_table == nullptr) return NO_ROW_TABLE;
    for (std::uint32_t y = 0; y < height; ++y)
        buffers->row_table[y] = work_image + static_cast<std::size_t>(y) * width;

    buffers->scratch_lines = qv_allocate_array<std::uint8_t*>(4);
    if (buffers->scratch_lines == nullptr) {
        release_extraction_buffers(buffers);
        return NO_SCRATCH_TABLE;
    }
    // If the next allocation fails, the release function still reads entry 0, so it must not be
    // left uninitialised.
    for (std::size_t i = 0; i < 4; ++i) buffers->scratch_lines[i] = nullptr;
    const std::size_t line = buffers->scratch_length;
    std::uint8_t* lines =
        line <= static_cast<std::size_t>(-1) / 4 ? qv_allocate_array<std::uint8_t>(4 * line) : nullptr;
    if (lines == nullptr) {
        release_extraction_buffers(buffers);
        return NO_SCRATCH_LINES;
    }
    std::memset(lines, 0, 4 * line);
    for (std::size_t i = 0; i < 4; ++i) buffers->scratch_lines[i] = lines + i * line;

    buffers->direction_copy = allocate_block_map<std::uint8_t>(buffers->bh, buffers->bw);
    if (buffers->direction_copy != nullptr)
        buffers->block_energy = allocate_block_map<std::int32_t>(buffers->bh, buffers->bw);
    // block_energy is still null when direction_copy failed, so this one test catches both.
    if (buffers->block_energy == nullptr) {
        release_extraction_buffers(buffers);
        return NO_BLOCK_MAPS;
    }
    return WORK_BUFFERS_READY;
}

void release_extraction_buffers(extraction_buffers* buffers) {
    qv_release(buffers->row_table);
    buffers->row_table = nullptr;
    // The first entry owns the memory of all four lines and has to be read before the table goes.
    if (buffers->scratch_lines != nullptr) {
        qv_release(buffers->scratch_lines[0]);
        qv_release(buffers->scratch_lines);
        buffers->scratch_lines = nullptr;
    }
    release_block_map(buffers->direction_copy);
    buffers->direction_copy = nullptr;
    release_block_map(buffers->block_energy);
    buffers->block_energy = nullptr;
    // The maps inside the record describe the finger as much as the
    // allocated ones do.
    secure_wipe(buffers->direction_map, sizeof buffers->direction_map);
    secure_wipe(buffers->raw, sizeof buffers->raw);
    buffers->raw_count = 0;
}

}  // namespace qv
