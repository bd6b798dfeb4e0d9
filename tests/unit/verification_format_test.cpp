// The bytes of the verification data and the packing of tile windows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/allocation.h"
#include "format/enrolment_header.h"
#include "support/card_bytes.h"
#include "support/test_support.h"
#include "verify/tile_windows.h"
#include "verify/verification_format.h"

using namespace qv;
using qv_test::bytes;
using qv_test::concat;

namespace {

// Fills n bytes with i * 7 + salt modulo 256. As 7 is odd, the values repeat only after 256 bytes,
// so a shifted or shortened copy shows up in a comparison. The salt keeps two inputs of one test
// apart: salt 1 starts 1, 8, 15 and salt 2 starts 2, 9, 16.
bytes pattern(std::size_t n, unsigned salt) {
    bytes v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + salt);
    return v;
}

parsed_header header_with(std::int32_t version, std::int32_t tile_count) {
    parsed_header h;
    reset_parsed_header(&h);
    h.header_version = version;
    h.tile_count = tile_count;
    return h;
}

// Takes over a buffer the serialisers handed out: the bytes are copied first and the buffer
// released after, so the caller must not touch out again.
bytes take(std::uint8_t* out, std::uint32_t length) {
    bytes b(out, out + length);
    qv_release(out);
    return b;
}

}  // namespace

TEST(TileDataForm, BytesOfEachForm) {
    const bytes windows = pattern(960, 1);
    const bytes pairs = pattern(150, 2);
    struct case_ {
        const char* name;
        std::int32_t version, tile_count;
        std::uint32_t pair_length;
        bytes expected;
    };
    // The first case adds up as 5 + 960 bytes for the windows (8 x 120) and 3 + 150 for the pairs,
    // 1118 = 0x045E, plus 4 bytes in front. Lengths take one byte for 29, 0x81 and one byte for
    // 150, and 0x82 and two bytes for 960. An element with no content is left out here, and
    // versions 0 and 1 give the windows without any wrapping.
    const case_ cases[] = {
        {"8 windows and 150 pair bytes: 1122 bytes", 3, 8, 150,
         concat({{0xC7, 0x82, 0x04, 0x5E, 0x03, 0x00, 0x82, 0x03, 0xC0}, windows, {0x01, 0x81, 0x96},
                 pairs})},
        {"neither element", 3, 0, 0, {0xC7, 0x01, 0x03}},
        {"pair table only", 3, 0, 29, concat({{0xC7, 0x20, 0x03, 0x01, 0x1D}, bytes(pairs.begin(), pairs.begin() + 29)})},
        {"windows only", 3, 8, 0, concat({{0xC7, 0x82, 0x03, 0xC5, 0x03, 0x00, 0x82, 0x03, 0xC0}, windows})},
        {"version 1: bare windows", 1, 6, 0, bytes(windows.begin(), windows.begin() + 720)},
        {"version 0: bare windows", 0, 6, 0, bytes(windows.begin(), windows.begin() + 720)},
    };
    for (const auto& k : cases) {
        const parsed_header h = header_with(k.version, k.tile_count);
        std::uint8_t* out = nullptr;
        std::uint32_t length = 0;
        ASSERT_EQ(serialise_tile_data(&h, &out, &length, windows.data(), pairs.data(), k.pair_length),
                  QV_OK)
            << k.name;
        EXPECT_EQ(take(out, length), k.expected) << k.name;
    }
}

// Unlike the tile form, an empty pair table is still written, as 01 00. The length 0x0D is 1 + 2 +
// 5 + 5: the leading 03, the empty element, and two elements of three bytes with their two-byte
// heads.
TEST(OrientationDataForm, PairElementStandsEvenWhenEmpty) {
    const bytes angles = {10, 20, 30}, strengths = {0, 5, 9};
    std::uint8_t* out = nullptr;
    std::uint32_t length = 0;
    ASSERT_EQ(serialise_orientation_data(nullptr, 0, angles.data(), 3, strengths.data(), 3, &out,
                                         &length),
              QV_OK);
    EXPECT_EQ(take(out, length), (bytes{0xC7, 0x0D, 0x03, 0x01, 0x00, 0x03, 0x03, 10, 20, 30, 0x04,
                                        0x03, 0, 5, 9}));

    // Both sizes are above 255, so their lengths need two bytes (315 = 0x013B). The same grid
    // serves as angles and strengths, which leaves the tags 03 and 04 as the difference between
    // the two elements.
    const bytes pairs = pattern(256, 3), grid = pattern(315, 4);
    ASSERT_EQ(serialise_orientation_data(pairs.data(), 256, grid.data(), 315, grid.data(), 315, &out,
                                         &length),
              QV_OK);
    const bytes got = take(out, length);
    // 1 + (4 + 256) + 2 x (4 + 315) = 899 = 0x383
    EXPECT_EQ(got, concat({{0xC7, 0x82, 0x03, 0x83, 0x03, 0x01, 0x82, 0x01, 0x00}, pairs,
                           {0x03, 0x82, 0x01, 0x3B}, grid, {0x04, 0x82, 0x01, 0x3B}, grid}));
}

// Lets the nth allocation fail for n = 1, 2, 3 and so on, for the wrapped tile form, the bare one
// and the orientation form. No allocation count is written down, so the test keeps covering each
// step when a serialiser allocates more or less often.
TEST(VerificationDataForms, OutOfMemoryAtEveryStepLeavesNothing) {
    const bytes windows = pattern(960, 1), pairs = pattern(150, 2), grid = pattern(20, 5);
    const parsed_header tiles = header_with(3, 8);
    const parsed_header raw = header_with(1, 6);
    for (int form = 0; form < 3; ++form) {
        for (std::size_t n = 1;; ++n) {
            qv_test::allocation_tracker tracker;
            tracker.fail_at(n);
            // The outputs start as a non-null pointer and a non-zero length, so the checks below
            // prove that a failing call resets them.
            std::uint8_t* out = reinterpret_cast<std::uint8_t*>(1);
            std::uint32_t length = 7;
            const result r =
                form == 0   ? serialise_tile_data(&tiles, &out, &length, windows.data(), pairs.data(), 150)
                : form == 1 ? serialise_tile_data(&raw, &out, &length, windows.data(), nullptr, 0)
                            : serialise_orientation_data(pairs.data(), 150, grid.data(), 20,
                                                         grid.data(), 20, &out, &length);
            // The call made fewer than n allocations, so the planned failure was not reached: it
            // must have succeeded, and this form is done.
            if (n > tracker.allocations()) {
                ASSERT_EQ(r, QV_OK);
                qv_release(out);
                break;
            }
            EXPECT_EQ(r, QV_ERR_NO_MEMORY) << form << " " << n;
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(length, 0u);
            EXPECT_EQ(tracker.live(), 0u) << form << " " << n;
        }
    }
}

// A window covers 64 x 60 canvas samples; every second one in both directions gives 32 x 30 bits,
// 4 bytes a row and 120 in all. On the 100 x 80 canvas the last place is therefore x = 36, y = 20.
TEST(CutTileWindow, PacksEverySecondSampleAndClampsIntoTheCanvas) {
    const std::uint32_t width = 100, height = 80;
    bytes canvas(width * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) canvas[y * width + x] = ((x * 3 + y * 5) / 7) & 1;
    auto cut = [&](std::int32_t x, std::int32_t y) {
        bytes w(120, 0xEE);
        EXPECT_EQ(cut_tile_window(canvas.data(), x, y, height, width, w.data()), QV_OK);
        return w;
    };
    const bytes at_origin = cut(0, 0);
    // Bits are packed from the most significant end: sample 9 of a row is bit 6 of its byte 1.
    for (std::uint32_t r = 0; r < 30; ++r)
        for (std::uint32_t s = 0; s < 32; ++s)
            ASSERT_EQ((at_origin[4 * r + s / 8] >> (7 - s % 8)) & 1, canvas[2 * r * width + 2 * s])
                << r << "," << s;
    EXPECT_EQ(cut(-5, -9), at_origin);
    EXPECT_EQ(cut(200, 300), cut(36, 20));   // pushed back to the last place
    EXPECT_EQ(cut(37, -1), cut(36, 0));

    // A 255 sample (rotation fill) adds as the number 255.
    canvas.assign(canvas.size(), 0);
    // Canvas row 2, column 0 becomes window row 1, bit 7 of byte 4. 255 * 128 is 32640 = 0x7F80,
    // and the byte keeps 0x80.
    canvas[2 * width + 0] = 255;
    const bytes w = cut(0, 0);
    EXPECT_EQ(w[4], static_cast<std::uint8_t>(255 * 128));
    bytes small(63 * 80);
    bytes out(120);
    // A width of 63 is one short of the window's 64 samples, so clamping has no place to move it
    // to and the call must refuse.
    EXPECT_EQ(cut_tile_window(small.data(), 0, 0, 80, 63, out.data()), QV_ERR_BAD_ARGUMENT);
}
