// The three sizes of the minutia pair table: its cell count, the side of
// the square table and the size code that the header's pair element holds.
#pragma once
#include <cstdint>

namespace qv {

struct pair_table_size {
    std::uint32_t cells;
    std::int32_t side;
    std::uint8_t size_code;  // the pair element's first value byte; 256 cells may omit it
};

constexpr pair_table_size PAIR_TABLE_SIZES[] = {{256, 16, 0}, {576, 24, 1}, {1024, 32, 2}};

// The compressed table: a byte 1..9 is a run of that many empty cells, a
// byte above it the distance of one filled cell (distances start at 10).
constexpr std::uint8_t LONGEST_EMPTY_RUN = 9;

// The pair table format code of the distance table this library builds;
// a header's pair element without a format byte asks for it.
constexpr std::int32_t PAIR_FORMAT_DISTANCES = 5;

// The largest table: every pair buffer holds this many bytes.
constexpr std::uint32_t PAIR_BUFFER_SIZE = 1024;

// The size of a table of `cells` cells, or null for an unknown count.
constexpr const pair_table_size* pair_size_of_cells(std::uint32_t cells) {
    for (const pair_table_size& size : PAIR_TABLE_SIZES)
        if (size.cells == cells) return &size;
    return nullptr;
}

// The size that a pair element's size code names, or null for an unknown code.
constexpr const pair_table_size* pair_size_of_code(std::uint32_t size_code) {
    for (const pair_table_size& size : PAIR_TABLE_SIZES)
        if (size.size_code == size_code) return &size;
    return nullptr;
}

// Side of the square table of `cells` cells; 0 for an unknown count.
constexpr std::int32_t pair_table_side(std::uint32_t cells) {
    const pair_table_size* size = pair_size_of_cells(cells);
    return size != nullptr ? size->side : 0;
}

}  // namespace qv
