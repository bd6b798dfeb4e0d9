// The kernels that enrolment, verification and validation share.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "common/bit_kernels.h"

using namespace qv;

TEST(BitKernels, ByteCountsAgreeWithTheCompilersPopcount) {
    for (std::uint32_t v = 0; v < 256; ++v) {
        EXPECT_EQ(set_bits_of_byte(v), static_cast<std::uint32_t>(__builtin_popcount(v))) << v;
        EXPECT_EQ(zero_bits_of_byte(v), 8u - static_cast<std::uint32_t>(__builtin_popcount(v))) << v;
    }
    EXPECT_EQ(count_set_bits(0xFFFFFFFFu), 32u);
    EXPECT_EQ(count_set_bits(0x80010300u), 4u);
}

TEST(BitKernels, AgreementCountsOnlyTheTwentyFourSamplesOfARow) {
    EXPECT_EQ(agreeing_samples(0x000000u, 0x000000u), 24u);
    EXPECT_EQ(agreeing_samples(0xFFFFFFu, 0x000000u), 0u);
    EXPECT_EQ(agreeing_samples(0x800001u, 0x000000u), 22u);
    // Bits above the row do not count, however the words differ there.
    EXPECT_EQ(agreeing_samples(0xFF000000u, 0x00000000u), 24u);
}

TEST(BitKernels, TileRowsAreThreeBytesLeftmostHighest) {
    const std::uint8_t tile[6] = {0x12, 0x34, 0x56, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(tile_row_bits(tile, 0), 0x123456u);
    EXPECT_EQ(tile_row_bits(tile, 1), 0xABCDEFu);
}

TEST(BitKernels, HalfResolutionPackingTakesEverySecondSampleAndAdds255AsANumber) {
    // Samples 0 2 4 ... 14 of the first 16: 1 0 1 1 0 0 0 1 -> 0xB1.
    std::vector<std::uint8_t> row(32, 0);
    const int bits[8] = {1, 0, 1, 1, 0, 0, 0, 1};
    for (int m = 0; m < 8; ++m) row[static_cast<std::size_t>(2 * m)] = static_cast<std::uint8_t>(bits[m]);
    row[1] = 1;  // an odd sample is never read
    // Second byte: a 255 sample in the last place adds 255 to the doubled
    // sum of the others, modulo 256: 2 x 1 + 255 = 1.
    row[16 + 12] = 1;
    row[16 + 14] = 255;
    std::uint8_t out[2] = {};
    pack_half_resolution_row(row.data(), 2, out);
    EXPECT_EQ(out[0], 0xB1);
    EXPECT_EQ(out[1], 0x01);
}

TEST(BitKernels, TheTruncatedPiIsDerivedFromPiNotTheLibrarysOwnLiteral) {
    // Computed from the C library's pi: a constant "corrected" to the full
    // double value, or cut at another decimal, fails here.
    EXPECT_EQ(TRUNCATED_PI, std::floor(M_PI * 1e14) / 1e14);
    EXPECT_NE(TRUNCATED_PI, M_PI);
}
