/*
 * Cuts square tiles out of the centre of a packed one-bit ridge image. build_ridge_tiles checks
 * the image, places the tile grid, expands the bits to one byte per sample, lets fill_empty_blocks
 * overwrite blank areas with generated bits, and packs the requested tiles back to bits. The fill
 * has to come between unpacking and packing, since it works on single samples and the tiles must
 * include its result.
 */
#include "enrol/ridge_tiles.h"

#include <cstddef>

#include "common/allocation.h"
#include "common/wipe.h"
#include "format/noise_generator.h"

namespace qv {

namespace {

constexpr std::int32_t RIDGE_DPI = 250;
// One tile place, in samples.
constexpr std::int32_t TILE_STEP = static_cast<std::int32_t>(TILE_SIDE);
// No image gives a longer side; the bound keeps the tile positions in range.
constexpr std::uint32_t MAX_RIDGE_SIDE = 0xFFFF;
constexpr std::uint32_t BLOCK_SIDE = 8;
// A block with at most one ridge sample (0) counts as empty.
constexpr std::uint32_t EMPTY_BLOCK_SUM = BLOCK_SIDE * BLOCK_SIDE - 1;

}  // namespace

// Expands most significant bit first into bytes of 0 or 1: 0xA0 becomes 1, 0, 1, 0, 0, 0, 0, 0.
// Rows are read as width / 8 bytes without padding, so a width that is no multiple of 8 would
// leave its last columns unwritten.
void unpack_ridge_bits(std::uint8_t* samples, const std::uint8_t* ridge_bits, std::uint32_t width,
                       std::uint32_t height) {
    const std::size_t row_bytes = width / 8;
    for (std::size_t r = 0; r < height; ++r) {
        const std::uint8_t* row = ridge_bits + r * row_bytes;
        std::uint8_t* out = samples + r * width;
        for (std::size_t c = 0; c < row_bytes * 8; ++c)
            out[c] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(row[c / 8]) >> (7 - c % 8) & 1u);
    }
}

void fill_empty_blocks(std::uint8_t* samples, std::uint32_t width, std::uint32_t height) {
    const std::uint64_t area = std::uint64_t{width} * height;
    // For 80 x 72 samples this is 2880 + 40 = 2920, which is row 36, column 40.
    const std::uint64_t seed_at = area / 2 + width / 2;
    // The seed samples start at the middle row's middle sample; in an image
    // too small to hold all sixteen the missing ones count as 0.
    std::uint8_t seed_samples[16] = {};
    for (std::uint64_t i = 0; i < 16 && seed_at + i < area; ++i)
        seed_samples[i] = samples[seed_at + i];
    noise_generator generator;
    seed_noise(&generator, seed_samples);

    // Only whole blocks are visited; rows below the last multiple of 8 stay as they are.
    for (std::size_t j = 0; j < height / BLOCK_SIDE; ++j) {
        for (std::size_t b = 0; b < width / BLOCK_SIDE; ++b) {
            std::uint8_t* block = samples + j * BLOCK_SIDE * width + b * BLOCK_SIDE;
            std::uint32_t sum = 0;
            for (std::size_t y = 0; y < BLOCK_SIDE; ++y)
                for (std::size_t x = 0; x < BLOCK_SIDE; ++x) sum += block[y * width + x];
            // A blank block sums to 64 and one ridge sample leaves 63, so both are filled; 62 or
            // less is kept.
            if (sum < EMPTY_BLOCK_SUM) continue;
            for (std::size_t y = 0; y < BLOCK_SIDE; ++y)
                for (std::size_t x = 0; x < BLOCK_SIDE; ++x) block[y * width + x] = next_noise_bit(&generator);
        }
    }
    secure_wipe(&generator, sizeof generator);  // seeded from the finger's ridges
}

result build_ridge_tiles(const feature_context* context, tile_set* tiles) {
    if (context == nullptr || tiles == nullptr) return QV_ERR_BAD_ARGUMENT;
    if (context->ridge_bits_x_dpi != RIDGE_DPI || context->ridge_bits_y_dpi != RIDGE_DPI)
        return QV_ERR_BAD_ARGUMENT;
    const std::uint32_t width = context->ridge_bits_width;
    const std::uint32_t height = context->ridge_bits_height;
    if (context->ridge_bits == nullptr || width % 8 != 0 || width < MIN_RIDGE_SIDE ||
        height < MIN_RIDGE_SIDE || width > MAX_RIDGE_SIDE || height > MAX_RIDGE_SIDE)
        return QV_ERR_BAD_ARGUMENT;

    // A side of 72 gives 24, so the outer tiles start at 0 and 48 and end exactly at the edge; the
    // minimum side checked above keeps these positions from going negative.
    const std::int32_t r0 = static_cast<std::int32_t>((height - TILE_SIDE) / 2);
    const std::int32_t c0 = static_cast<std::int32_t>((width - TILE_SIDE) / 2);
    for (std::uint32_t i = 0; i < TILE_SLOTS; ++i) {
        tiles->tile_row[i] = r0 + TILE_ROW_STEP[i] * TILE_STEP;
        tiles->tile_column[i] = c0 + TILE_COLUMN_STEP[i] * TILE_STEP;
    }

    const std::size_t area = std::size_t{width} * height;
    auto* samples = qv_allocate_array<std::uint8_t>(area);
    if (samples == nullptr) return QV_ERR_NO_MEMORY;
    unpack_ridge_bits(samples, context->ridge_bits, width, height);
    fill_empty_blocks(samples, width, height);

    // The caller sets tile_count beforehand; a larger value is cut to the array size.
    const std::uint32_t count = tiles->tile_count < TILE_SLOTS ? tiles->tile_count : TILE_SLOTS;
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto top = static_cast<std::size_t>(tiles->tile_row[i]);
        const auto left = static_cast<std::size_t>(tiles->tile_column[i]);
        for (std::size_t k = 0; k < TILE_SIDE; ++k) {
            const std::uint8_t* row = samples + (top + k) * width + left;
            for (std::size_t g = 0; g < TILE_ROW_BYTES; ++g) {
                std::uint8_t byte = 0;
                for (std::size_t m = 0; m < 8; ++m) byte = static_cast<std::uint8_t>(byte << 1 | row[8 * g + m]);
                tiles->tiles[i][TILE_ROW_BYTES * k + g] = byte;
            }
        }
        // Offsets relative to the centre tile, in full-resolution pixels.
        tiles->tile_column[i] = (tiles->tile_column[i] - c0) * 2;
        // One tile step of 24 samples becomes 48, so the tile above the centre ends with row
        // offset -48.
        tiles->tile_row[i] = (tiles->tile_row[i] - r0) * 2;
    }
    qv_release(samples);
    return QV_OK;
}

}  // namespace qv
