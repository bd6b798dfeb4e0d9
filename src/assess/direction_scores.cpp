// Two scores of a pixel direction image: how many 12 x 12 cells have one
// clear dominant direction, and how much the dominant direction turns
// across the centre.
#include "assess/quality_internal.h"

namespace qv {

namespace {

// Reduces an image of direction codes to two whole-number scores. direction_consistency rates
// separate 12 x 12 cells with cell_value and scales the number that reach the threshold by the
// image area. direction_variation takes the most frequent code of nine windows around the centre
// and adds up table distances between them. Codes above 8 count as no direction in both, which
// also keeps the array and table indexes in range.
constexpr std::uint32_t CELL = 12;
constexpr std::uint32_t WINDOW = 32;
constexpr std::uint32_t WINDOW_GRID = 96;  // 3 x 3 windows
constexpr std::uint32_t STRONG_TURN = 4;
constexpr std::uint32_t TURN_CAP = 235;

// Index of code k in 1..8 taken cyclically.
constexpr std::uint32_t cyclic(std::int32_t k) {
    // Adding 7 before the remainder maps 0 to 8, 9 to 1 and 12 to 4; k must be at least -7 for the
    // result to stay in 1..8.
    return static_cast<std::uint32_t>((k + 7) % 8 + 1);
}

// Value 0..255 of one cell: how strongly one direction and its nearer
// neighbour outweigh the perpendicular ones.
std::uint32_t cell_value(const std::uint8_t* directions, std::uint32_t width, std::uint32_t left,
                         std::uint32_t top) {
    std::int32_t counts[DIRECTION_CODES] = {};
    for (std::uint32_t y = top; y < top + CELL; ++y) {
        const std::uint8_t* row = directions + static_cast<std::size_t>(y) * width;
        for (std::uint32_t x = left; x < left + CELL; ++x)
            if (row[x] >= 1 && row[x] <= 8) ++counts[row[x]];
    }
    std::int32_t balance[DIRECTION_CODES] = {};
    for (std::int32_t k = 1; k <= 8; ++k) balance[k] = counts[k] - counts[cyclic(k + 4)];
    std::int32_t best = 1;
    for (std::int32_t k = 2; k <= 8; ++k)
        if (balance[k] > balance[best]) best = k;
    const std::int32_t before = balance[cyclic(best - 1)];
    const std::int32_t after = balance[cyclic(best + 1)];
    const std::int32_t neighbour = before > after ? before : after;
    // balance[k + 4] is the negative of balance[k], so no balance lies below -balance[best] and
    // the sum cannot be negative. With 60 pixels of code 3, 20 of code 4 and 10 of code 7 it is 50
    // + 20 = 70, giving 70 * 255 / 144 = 123.
    return static_cast<std::uint32_t>((balance[best] + neighbour) * 255 / 144);
}

}  // namespace

const std::uint8_t direction_distance[DIRECTION_CODES][DIRECTION_CODES] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 1, 2, 3, 4, 3, 2, 1},
    {0, 1, 0, 1, 2, 3, 4, 3, 2},
    {0, 2, 1, 0, 1, 2, 3, 4, 3},
    {0, 3, 2, 1, 0, 1, 2, 3, 4},
    {0, 4, 3, 2, 1, 0, 1, 2, 3},
    {0, 3, 4, 3, 2, 1, 0, 1, 2},
    {0, 2, 3, 4, 3, 2, 1, 0, 1},
    {0, 1, 2, 3, 4, 3, 2, 1, 0},
};

std::uint32_t direction_consistency(const std::uint8_t* directions, std::uint32_t width,
                                    std::uint32_t height, std::uint32_t threshold) {
    const std::uint64_t area = static_cast<std::uint64_t>(width) * height;
    if (area == 0) return 0;
    std::uint64_t counted = 0;
    for (std::uint32_t cy = 0; cy < height / CELL; ++cy)
        for (std::uint32_t cx = 0; cx < width / CELL; ++cx)
            if (cell_value(directions, width, cx * CELL, cy * CELL) >= threshold) ++counted;
    // 36720 is 255 * 144, the cell area, so an image fully tiled by counted cells gives 255. For
    // 180 x 180, 124 of the 225 cells give 140. Edge strips too narrow for a cell still count in
    // the area.
    return static_cast<std::uint32_t>(counted * 36720 / area);
}

std::uint8_t direction_window_mode(const std::uint8_t* directions, std::uint32_t width,
                                   std::uint32_t left, std::uint32_t top) {
    std::uint32_t counts[DIRECTION_CODES] = {};
    std::uint8_t mode = 0;
    for (std::uint32_t y = top; y < top + WINDOW; ++y) {
        const std::uint8_t* row = directions + static_cast<std::size_t>(y) * width;
        for (std::uint32_t x = left; x < left + WINDOW; ++x) {
            const std::uint8_t code = row[x] <= 8 ? row[x] : 0;
            // Strictly greater: a tie keeps the code that reached the count first.
            if (++counts[code] > counts[mode]) mode = code;
        }
    }
    return mode;
}

std::uint32_t direction_variation(const std::uint8_t* directions, std::uint32_t width,
                                  std::uint32_t height) {
    // The unsigned subtractions below would wrap for smaller sides.
    if (width < WINDOW_GRID || height < WINDOW_GRID) return 0;
    const std::uint32_t columns[3] = {(width - WINDOW_GRID) / 2, (width - WINDOW) / 2,
                                      (width + WINDOW) / 2};
    const std::uint32_t rows[3] = {(height - WINDOW_GRID) / 2, (height - WINDOW) / 2,
                                   (height + WINDOW) / 2};
    std::uint8_t m[9];
    std::uint32_t with_direction = 0;
    std::uint32_t windows_of[DIRECTION_CODES] = {};
    for (std::uint32_t i = 0; i < 9; ++i) {
        m[i] = direction_window_mode(directions, width, columns[i % 3], rows[i / 3]);
        ++windows_of[m[i]];
        if (m[i] != 0) ++with_direction;
    }
    // One direction, or two neighbouring ones, across the whole centre: no turn.
    for (std::int32_t k = 1; k <= 8; ++k)
        if (windows_of[k] + windows_of[cyclic(k + 1)] == with_direction) return 0;

    auto dist = [&](std::uint32_t i, std::uint32_t j) -> std::uint32_t {
        return direction_distance[m[i]][m[j]];
    };
    // Windows are numbered row by row, with 4 in the centre. across is the larger distance from
    // top-middle window 1 to windows 0 and 3 on the left, down the same to 2 and 5 on the right. A
    // turn of 4 scores 235 and the largest, 8, scores 255.
    const std::uint32_t across = dist(1, 0) > dist(1, 3) ? dist(1, 0) : dist(1, 3);
    const std::uint32_t down = dist(1, 2) > dist(1, 5) ? dist(1, 2) : dist(1, 5);
    const std::uint32_t turn = across + down;
    if (turn >= STRONG_TURN) return 5 * turn + 215;

    std::uint32_t total = 0;
    for (std::uint32_t i = 0; i < 9; ++i)
        for (std::uint32_t j = i + 1; j < 9; ++j) total += dist(i, j);
    return 5 * total < TURN_CAP ? 5 * total : TURN_CAP;
}

}  // namespace qv
