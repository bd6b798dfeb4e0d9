/*
 * Records pairs of minutiae as distances in a square table and compresses it in place. For each
 * pair, the two minutia angles are taken relative to the line joining them and reduced to a row
 * and a column, and the cell keeps the shortest distance that falls there. Both minutiae and
 * writes are capped, so the order of the input decides which pairs get in.
 */
#include "format/pair_table.h"

#include <cmath>
#include <cstring>

#include "common/allocation.h"
#include "common/bit_kernels.h"

namespace qv {

namespace {

constexpr std::int32_t MAX_PAIR_MINUTIAE = 40;
constexpr std::uint32_t MAX_CELL_WRITES = 255;
// Shorter distances would read as runs of empty cells.
constexpr std::uint32_t MIN_PAIR_DISTANCE = LONGEST_EMPTY_RUN + 1;
constexpr std::uint32_t MAX_PAIR_DISTANCE = 255;

// Widened before negation, because the negative of INT32_MIN does not fit in 32 bits.
std::int64_t magnitude(std::int32_t v) { return v < 0 ? -std::int64_t{v} : std::int64_t{v}; }

}  // namespace

// Finds an integer distance without a square root: for (30, 40) the start is 56, and it steps down
// to 50. The larger leg m is the floor, reached when the other is 0.
std::uint32_t pair_distance(std::int32_t dx, std::int32_t dy) {
    const std::int64_t a = magnitude(dx);
    const std::int64_t b = magnitude(dy);
    const std::int64_t m = a > b ? a : b;
    const std::int64_t square = a * a + b * b;
    // Start at 1.414 m and step down: this is what the card does, including
    // the few diagonals where the start value is already one below the root.
    std::int64_t i = (m * 1414) / 1000;
    while (i > m && i * i > square) --i;
    return static_cast<std::uint32_t>(i);
}

// Maps an angle difference to 0..side-1. With side 16, -128 gives 0, 0 gives 8 and 127 gives 7 + 8
// = 15; the division truncates toward zero, so -15 to 15 all share index 8.
std::int32_t quantise_pair_angle(std::uint8_t angle, std::int32_t theta, std::int32_t side) {
    std::int32_t d = static_cast<std::int32_t>(static_cast<std::int8_t>(angle)) - theta;
    if (d > 127) d -= 256;
    else if (d < -128) d += 256;
    // Minutia angles count 256 steps per turn, theta 254; the difference is
    // used as it is, as the card does.
    return (d * side) / 256 + side / 2;
}

result compress_pair_table(std::uint32_t cells, std::uint8_t* buffer, std::uint32_t* length) {
    if (buffer == nullptr || length == nullptr) return QV_ERR_BAD_ARGUMENT;
    *length = 0;
    auto* table = static_cast<std::uint8_t*>(qv_allocate(cells));
    if (table == nullptr) return QV_ERR_NO_MEMORY;
    if (cells != 0) std::memcpy(table, buffer, cells);

    std::uint32_t out = 0;
    std::uint32_t p = 0;
    while (p < cells) {
        // Twelve empty cells and then 40 become 9, 3, 40: a longer gap is split into several runs.
        std::uint32_t run = 0;
        while (run < LONGEST_EMPTY_RUN && p + run < cells && table[p + run] == 0) ++run;
        if (run != 0) {
            buffer[out] = static_cast<std::uint8_t>(run);
            p += run;
        } else {
            buffer[out] = table[p];
            ++p;
        }
        ++out;
    }
    *length = out;
    qv_release(table);
    if (out < cells) std::memset(buffer + out, 0, cells - out);
    return QV_OK;
}

result build_pair_table(const minutia* minutiae, std::int32_t count, std::uint32_t pair_cells,
                        std::uint8_t* pair_buffer, std::uint32_t* length) {
    if (count < 0 || pair_buffer == nullptr || length == nullptr) return QV_ERR_BAD_ARGUMENT;
    const std::int32_t side = pair_table_side(pair_cells);
    if (side == 0) return QV_ERR_UNSUPPORTED;
    std::memset(pair_buffer, 0, pair_cells);
    *length = 0;
    // No minutiae leave length 0, while a single one yields a compressed empty table, 29 bytes for
    // 256 cells.
    if (count == 0 || minutiae == nullptr) return QV_OK;

    const std::int32_t n = count < MAX_PAIR_MINUTIAE ? count : MAX_PAIR_MINUTIAE;
    // Spreads the cell writes over many first minutiae of a pair.
    const std::uint32_t limit = (2u * pair_cells) / static_cast<std::uint32_t>(n);
    // With 40 minutiae and 256 cells the limit is 512 / 40 = 12 writes for each first minutia.
    std::uint32_t written = 0;
    for (std::int32_t i = 0; i + 1 < n; ++i) {
        const minutia& first = minutiae[i];
        const std::int32_t xi = static_cast<std::uint16_t>(first.x);
        const std::int32_t yi = static_cast<std::uint16_t>(first.y);
        std::uint32_t placed = 0;
        for (std::int32_t k = i + 1; k < n; ++k) {
            if (placed >= limit || written >= MAX_CELL_WRITES) break;
            const minutia& second = minutiae[k];
            const std::int32_t xk = static_cast<std::uint16_t>(second.x);
            const std::int32_t yk = static_cast<std::uint16_t>(second.y);
            const std::uint32_t d = pair_distance(xi - xk, yi - yk);
            if (d < MIN_PAIR_DISTANCE || d > MAX_PAIR_DISTANCE) continue;
            const double direction =
                std::atan2(static_cast<double>(yk - yi), static_cast<double>(xk - xi)) * 127.0 / TRUNCATED_PI;
            const auto theta = static_cast<std::int32_t>(direction);
            const std::int32_t r = quantise_pair_angle(first.angle, theta, side);
            const std::int32_t c = quantise_pair_angle(second.angle, theta, side);
            std::uint8_t& cell = pair_buffer[r * side + c];
            // The shorter distance wins. A replacement counts as another write, so written can
            // exceed the number of filled cells.
            if (cell != 0 && d >= cell) continue;
            cell = static_cast<std::uint8_t>(d);
            ++placed;
            ++written;
        }
    }
    return compress_pair_table(pair_cells, pair_buffer, length);
}

}  // namespace qv
