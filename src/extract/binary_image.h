// Pixel access shared by the tracing and filtering stages: the work image
// through its row table, with reads outside the image seen as background,
// and the 8-neighbour chain directions (0 up, then clockwise; y grows
// downwards).
#pragma once
#include <cstdint>

namespace qv {

struct binary_image {
    std::uint8_t** rows;
    std::int32_t width;
    std::int32_t height;

    bool contains(std::int32_t x, std::int32_t y) const {
        return x >= 0 && y >= 0 && x < width && y < height;
    }
    // 0 (background) outside the image, so no walk can leave the buffer.
    std::uint8_t at(std::int32_t x, std::int32_t y) const {
        return contains(x, y) ? rows[y][x] : 0;
    }
    void set(std::int32_t x, std::int32_t y, std::uint8_t value) const {
        if (contains(x, y)) rows[y][x] = value;
    }
};

constexpr std::int32_t CHAIN_DX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr std::int32_t CHAIN_DY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

}  // namespace qv
