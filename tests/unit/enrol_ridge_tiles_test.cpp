// Ridge tiles: unpacking, noise in empty blocks, the 3 x 3 cut around the
// centre and the tile scramble of the header.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "common/allocation.h"
#include "format/noise_generator.h"
#include "enrol/ridge_tiles.h"
#include "format/tile_scramble.h"
#include "support/test_support.h"

using namespace qv;

namespace {

using bytes = std::vector<std::uint8_t>;
using sample_fn = std::function<int(int row, int column)>;

// A context whose packed ridge image holds sample(row, column) (1 = no ridge).
struct ridge_context {
    feature_context* context;
    // The ridge image gets its own width and height, apart from the 16 x 16 passed to
    // create_context. The context lives until the destructor.
    ridge_context(std::uint32_t width, std::uint32_t height, const sample_fn& sample) {
        context = create_context(CONTEXT_FROM_IMAGE, nullptr, 16, 16, 500, 500);
        qv_test::set_ridge_bits(context, width, height, sample);
    }
    ~ridge_context() { destroy_context(&context); }
};

int all_ones(int, int) { return 1; }
// Every 8 x 8 block holds many ridge samples, so nothing becomes noise.
int lattice(int r, int c) { return (r * 7 + c * 3) % 5 == 0 ? 0 : 1; }

// The 72 bytes that a tile at (row, column) must hold.
std::array<std::uint8_t, TILE_BYTES> expected_tile(const sample_fn& sample, int row, int column) {
    // Three bytes per row with the leftmost sample in the highest bit: column 10 lands in byte 1
    // of its row as 0x80 >> 2 = 0x20. Ridge samples are 0 and leave their bit clear.
    std::array<std::uint8_t, TILE_BYTES> tile{};
    for (int k = 0; k < 24; ++k)
        for (int c = 0; c < 24; ++c)
            if (sample(row + k, column + c)) tile[3 * k + c / 8] |= static_cast<std::uint8_t>(0x80 >> (c % 8));
    return tile;
}

std::array<std::uint8_t, 3> tile_row(const tile_set& tiles, int tile, int row) {
    return {tiles.tiles[tile][3 * row], tiles.tiles[tile][3 * row + 1], tiles.tiles[tile][3 * row + 2]};
}

tile_set nine_tiles() {
    tile_set tiles;
    std::memset(&tiles, 0, sizeof tiles);
    tiles.tile_count = 9;
    return tiles;
}

// Tile places in units of 24 samples, and their offsets in pixels.
const int ROW_STEP[9] = {0, 1, -1, 0, 0, 1, 1, -1, -1};
// Read together with ROW_STEP: tile 0 is the centre and tile 5 is (1, -1), one place down and one
// to the left. A step is 24 samples but 48 pixels, two pixels to a sample.
const int COLUMN_STEP[9] = {0, 0, 0, 1, -1, -1, 1, 1, -1};

}  // namespace

TEST(BuildRidgeTiles, CutsNineTilesAroundTheCentreOfAFullSizeRidgeImage) {
    ridge_context ridge(152, 180, lattice);
    const bytes packed(ridge.context->ridge_bits, ridge.context->ridge_bits + 152 * 180 / 8);
    tile_set tiles = nine_tiles();
    ASSERT_EQ(build_ridge_tiles(ridge.context, &tiles), QV_OK);
    // The centre tile sits in the middle of the image: (180 - 24) / 2 = 78 and (152 - 24) / 2 =
    // 64.
    const int r0 = 78, c0 = 64;
    for (int i = 0; i < 9; ++i) {
        const auto expected = expected_tile(lattice, r0 + 24 * ROW_STEP[i], c0 + 24 * COLUMN_STEP[i]);
        EXPECT_EQ(0, std::memcmp(tiles.tiles[i], expected.data(), TILE_BYTES)) << "tile " << i;
        EXPECT_EQ(tiles.tile_row[i], 48 * ROW_STEP[i]) << "tile " << i;
        EXPECT_EQ(tiles.tile_column[i], 48 * COLUMN_STEP[i]) << "tile " << i;
    }
    EXPECT_EQ(bytes(ridge.context->ridge_bits, ridge.context->ridge_bits + packed.size()), packed);
}

TEST(BuildRidgeTiles, AnAllOnesImageBecomesNoiseFromTheSeedFFFF) {
    {
        // 72 x 72: the tiles sit on whole blocks, block (0, 0) is tile 8's
        // first, block (3, 3) tile 0's.
        ridge_context ridge(72, 72, all_ones);
        tile_set tiles = nine_tiles();
        ASSERT_EQ(build_ridge_tiles(ridge.context, &tiles), QV_OK);
        EXPECT_EQ(tile_row(tiles, 8, 0), (std::array<std::uint8_t, 3>{0xF4, 0x05, 0xFF}));
        EXPECT_EQ(tile_row(tiles, 0, 0), (std::array<std::uint8_t, 3>{0xAF, 0x92, 0xF8}));
        // Tile 1 lies below the centre, so its row 23 is image row 71, the last one. Its bits come
        // out right only if all earlier blocks drew their noise in order.
        EXPECT_EQ(tile_row(tiles, 1, 23), (std::array<std::uint8_t, 3>{0xCA, 0x75, 0x39}));
    }
    // Here 180 rows make 22 whole blocks and 4 rows over, and the tiles start at rows 54, 78 and
    // 102, so each one's first row is the seventh row of a block.
    ridge_context ridge(152, 180, all_ones);
    tile_set tiles = nine_tiles();
    ASSERT_EQ(build_ridge_tiles(ridge.context, &tiles), QV_OK);
    EXPECT_EQ(tile_row(tiles, 0, 0), (std::array<std::uint8_t, 3>{0x4F, 0xAA, 0x4D}));
    EXPECT_EQ(tile_row(tiles, 8, 0), (std::array<std::uint8_t, 3>{0xBD, 0xE2, 0x4D}));
    EXPECT_EQ(tile_row(tiles, 6, 23), (std::array<std::uint8_t, 3>{0x08, 0xCD, 0xA6}));
}

// Both images are all ones apart from row 3, so the noise starts from the same seed. Only a block
// that is filled draws noise, so keeping one moves the bits of the later blocks: F4 05 shifts from
// bytes 0 and 1 to bytes 1 and 2.
TEST(BuildRidgeTiles, ABlockWithOneRidgeSampleIsNoiseAndWithTwoIsKept) {
    const auto one = [](int r, int c) { return r == 3 && c == 5 ? 0 : 1; };
    const auto two = [](int r, int c) { return r == 3 && (c == 5 || c == 6) ? 0 : 1; };
    ridge_context with_one(72, 72, one), with_two(72, 72, two);
    tile_set a = nine_tiles(), b = nine_tiles();
    ASSERT_EQ(build_ridge_tiles(with_one.context, &a), QV_OK);
    ASSERT_EQ(build_ridge_tiles(with_two.context, &b), QV_OK);
    // Block (0, 0) takes the first 64 noise bits...
    EXPECT_EQ(tile_row(a, 8, 0), (std::array<std::uint8_t, 3>{0xF4, 0x05, 0xFF}));
    // ...or is kept, and the noise starts at block (0, 1).
    EXPECT_EQ(tile_row(b, 8, 0), (std::array<std::uint8_t, 3>{0xFF, 0xF4, 0x05}));
    EXPECT_EQ(b.tiles[8][9], 0xF9);  // row 3: samples 5 and 6 are ridge
}

TEST(BuildRidgeTiles, RefusesWhatCannotHoldTheTilesAndReadsNothingOutside) {
    struct refuse_case { std::uint32_t width, height; std::int32_t x_dpi, y_dpi; };
    // In turn: a wrong x resolution, a y resolution of zero, fewer than the 72 columns that three
    // tiles need, fewer than 72 rows, and a width of 76, which is large enough but not a multiple
    // of 8.
    for (const refuse_case c : {refuse_case{152, 180, 500, 250}, {152, 180, 250, 0}, {64, 180, 250, 250},
                                {152, 71, 250, 250}, {76, 180, 250, 250}}) {
        ridge_context ridge(c.width, c.height, all_ones);
        ridge.context->ridge_bits_x_dpi = c.x_dpi;
        ridge.context->ridge_bits_y_dpi = c.y_dpi;
        tile_set tiles = nine_tiles();
        EXPECT_EQ(build_ridge_tiles(ridge.context, &tiles), QV_ERR_BAD_ARGUMENT) << c.width << "x" << c.height;
        // A successful cut would have stored 48 here.
        EXPECT_EQ(tiles.tile_row[1], 0);  // nothing written
    }
    ridge_context ridge(72, 72, all_ones);
    tile_set tiles = nine_tiles();
    // Released by the library's own function and then cleared, so that the destructor of ridge
    // does not meet a dangling pointer.
    qv::qv_release(ridge.context->ridge_bits);
    ridge.context->ridge_bits = nullptr;
    EXPECT_EQ(build_ridge_tiles(ridge.context, &tiles), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(build_ridge_tiles(nullptr, &tiles), QV_ERR_BAD_ARGUMENT);
}

TEST(BuildRidgeTiles, MemoryFailureReportsNineAndLeaksNothing) {
    ridge_context ridge(72, 72, lattice);
    tile_set tiles = nine_tiles();
    // Created after the context, so fail_at(1) hits the first allocation of build_ridge_tiles
    // itself.
    qv_test::allocation_tracker tracker;
    tracker.fail_at(1);
    EXPECT_EQ(build_ridge_tiles(ridge.context, &tiles), QV_ERR_NO_MEMORY);
    EXPECT_EQ(tracker.live(), 0u);
}

TEST(FillEmptyBlocks, ReplacesWholeBlocksOnlyAndLeavesTheRestRows) {
    // One byte per sample: 8 x 12 gives one whole block and four rows over, samples 64 to 95.
    std::vector<std::uint8_t> samples(8 * 12, 1);
    fill_empty_blocks(samples.data(), 8, 12);
    bytes block_bytes(8, 0);
    // Packs eight samples to a byte, the first in the highest bit. The first byte equals that of
    // tile 8 in the 72 x 72 all-ones image, as both start from the seed 0xFFFF.
    for (int i = 0; i < 64; ++i) block_bytes[i / 8] = static_cast<std::uint8_t>(block_bytes[i / 8] << 1 | samples[i]);
    EXPECT_EQ(block_bytes, (bytes{0xF4, 0x90, 0x64, 0x58, 0xAE, 0x1A, 0xEA, 0x5C}));
    EXPECT_TRUE(std::all_of(samples.begin() + 64, samples.end(), [](std::uint8_t s) { return s == 1; }));

    // Fewer than eight rows: no block, and the seed stays inside the image.
    for (std::uint32_t side : {0u, 1u, 2u, 7u}) {
        // The extra byte keeps the buffer from being empty when side is 0.
        std::unique_ptr<std::uint8_t[]> tiny(new std::uint8_t[side * 8 + 1]);
        std::memset(tiny.get(), 1, side * 8 + 1);
        fill_empty_blocks(tiny.get(), 8, side);
        EXPECT_TRUE(std::all_of(tiny.get(), tiny.get() + side * 8, [](std::uint8_t s) { return s == 1; }));
    }
}

TEST(NoiseGenerator, SeedsFromSixteenLowestBitsMostSignificantFirst) {
    std::uint8_t samples[16] = {};
    samples[0] = 1;
    samples[14] = 2;  // only the lowest bit counts
    samples[15] = 3;
    noise_generator a;
    seed_noise(&a, samples);
    // Sample 0 gives bit 15 and sample 15 gives bit 0; the 2 in sample 14 counts as 0.
    EXPECT_EQ(a.state, 0x8001u);
    // The generator of the C standard's example: 1103515245 s + 12345 mod 2^31.
    noise_generator b{0};
    EXPECT_EQ(next_noise_bit(&b), 0);  // 12345 = 0x3039: 0x30 < 0x39
    EXPECT_EQ(b.state, 12345u);
    EXPECT_EQ(next_noise_bit(&b), 0);  // 0x53DC167E: 0x16 < 0x7E
    // The unsigned product wraps modulo 2^32, which does not change the result modulo 2^31 that
    // the mask then takes.
    EXPECT_EQ(b.state, (12345u * 1103515245u + 12345u) & 0x7FFFFFFFu);
}

TEST(ScrambleTile, IsItsOwnInverseAndMasksWithMultiplesOfTheConstant) {
    std::uint8_t tile[TILE_BYTES] = {};
    scramble_tile(tile, TILE_BYTES);
    // Scrambling zeros lays the mask bare: byte i is (i + 1) * 0x9D modulo 256, so byte 1 is 0x13A
    // cut to 0x3A.
    EXPECT_EQ(bytes(tile, tile + 8), (bytes{0x9D, 0x3A, 0xD7, 0x74, 0x11, 0xAE, 0x4B, 0xE8}));
    EXPECT_EQ(tile[71], static_cast<std::uint8_t>(72 * 0x9D));
    std::uint8_t original[TILE_BYTES];
    for (std::uint32_t i = 0; i < TILE_BYTES; ++i) original[i] = static_cast<std::uint8_t>(i * 37 + 5);
    std::memcpy(tile, original, TILE_BYTES);
    scramble_tile(tile, TILE_BYTES);
    // Without this check a scramble that changed nothing would pass the round trip.
    EXPECT_NE(0, std::memcmp(tile, original, TILE_BYTES));
    scramble_tile(tile, TILE_BYTES);
    EXPECT_EQ(0, std::memcmp(tile, original, TILE_BYTES));
}
