// The enrolment driver: security levels, the writer chain after the
// extraction, and whole enrolments through the export.
#include <gtest/gtest.h>

#include <cfenv>
#include <climits>
#include <cstring>
#include <functional>
#include <vector>

#include "common/allocation.h"
#include "enrol/enrol_features.h"
#include "enrol/enrol_image.h"
#include "format/pair_table.h"
#include "enrol/ridge_tiles.h"
#include "format/security_levels.h"
#include "format/tile_scramble.h"
#include "support/test_support.h"

using namespace qv;

namespace {

using bytes = std::vector<std::uint8_t>;

// The 32 bytes expected at offsets 5 to 36 of the header, between its first five bytes and the
// scrambled centre tile.
const bytes OFFSET_BYTES = {0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0xFF, 0xD0, 0x00, 0x30, 0x00, 0x00,
                            0xFF, 0xD0, 0x00, 0x00, 0xFF, 0xD0, 0x00, 0x30, 0x00, 0x30, 0x00, 0x30,
                            0x00, 0x30, 0xFF, 0xD0, 0xFF, 0xD0, 0xFF, 0xD0};

// A context with the features the extraction would leave: a packed ridge
// image of sample(row, column) and a minutia list.
feature_context* features_context(std::uint32_t width, std::uint32_t height,
                                  const std::function<int(int, int)>& sample,
                                  const std::vector<minutia>& list) {
    // The ridge image has half the resolution of the gray image, hence the doubled sizes: a ridge
    // image of 152 x 180 belongs to a gray image of 304 x 360. The caller owns the context and
    // must end it with destroy_context.
    feature_context* context = create_context(CONTEXT_FROM_IMAGE, nullptr, width * 2, height * 2, 500, 500);
    qv_test::set_ridge_bits(context, width, height, sample);
    if (!list.empty()) {
        // The list is copied into memory from the library's own allocator, because the context
        // outlives the caller's vector in some tests, where the list is a temporary.
        context->minutiae = qv_allocate_array<minutia>(list.size());
        std::memcpy(context->minutiae, list.data(), list.size() * sizeof(minutia));
        context->minutia_count = static_cast<std::int32_t>(list.size());
    }
    return context;
}

// Zeros fall where row and column leave the same remainder modulo 5, which draws diagonal lines:
// columns 0, 5, 10 in row 0 and 1, 6, 11 in row 1.
int lattice(int r, int c) { return (r * 7 + c * 3) % 5 == 0 ? 0 : 1; }
int all_ones(int, int) { return 1; }

// Twelve fixed minutiae that fit a gray image of 304 x 360: x runs from 40 to 252 and y from 30 to
// 305. The angle wraps at 256, so i = 7 gives 287 - 256 = 31, and the types alternate between 1
// and 2.
std::vector<minutia> some_minutiae() {
    std::vector<minutia> list;
    for (int i = 0; i < 12; ++i) {
        minutia m{};
        m.x = static_cast<std::int16_t>(40 + (i * 53) % 220);
        m.y = static_cast<std::int16_t>(30 + i * 25);
        m.angle = static_cast<std::uint8_t>(i * 41);
        m.type = static_cast<std::uint8_t>(1 + i % 2);
        list.push_back(m);
    }
    return list;
}

// Owns the two buffers an enrolment returns. The destructor also runs when an ASSERT leaves the
// test early, and it must cope with the null pointers that failed enrolments leave. The two
// buffers go back through different functions.
struct driver_outputs {
    std::uint8_t* header = nullptr;
    std::int32_t header_length = 0;
    std::uint8_t* moc_template = nullptr;
    std::int32_t template_length = 0;
    ~driver_outputs() {
        qv_release(header);
        qv_free_template(moc_template);
    }
    bytes header_bytes() const { return bytes(header, header + header_length); }
    bytes template_bytes() const { return bytes(moc_template, moc_template + template_length); }
};

}  // namespace

TEST(SecurityLevels, TheFirstBoundReachedFromTheTopApplies) {
    struct level_case { std::int32_t far_value; std::uint32_t level; std::int32_t stored; std::uint8_t threshold; };
    // The values sit on both sides of the bounds: 21474836 still gets threshold 30, while 21474835
    // falls to the next level with 37. The stored value belongs to the level and not to the
    // request, so 2147483647 and 21474836 both store 4294967.
    const level_case cases[] = {
        {2147483647, 0x10030, 4294967, 30}, {21474836, 0x10030, 4294967, 30},
        {21474835, 0x10031, 2147483, 37},   {2147483, 0x10031, 2147483, 37},
        {2147482, 0x10032, 214748, 47},     {214748, 0x10032, 214748, 47},
        {21474, 0x10033, 21474, 55},        {21473, 0x10034, 7158, 57},
        {7158, 0x10034, 7158, 57},          {7157, 0x10035, 2147, 60},
        {2147, 0x10035, 2147, 60},
    };
    for (const level_case& c : cases) {
        const security_level* level = select_security_level(c.far_value);
        ASSERT_NE(level, nullptr) << c.far_value;
        EXPECT_EQ(level->code, c.level) << c.far_value;
        EXPECT_EQ(level->stored_far_value, c.stored) << c.far_value;
        EXPECT_EQ(level->parameters.match_threshold, c.threshold) << c.far_value;
        EXPECT_EQ(level->parameters.tile_weight, 1);
        EXPECT_EQ(level->parameters.pair_weight, 1);
    }
    // 2147 is the lowest rate with a level; anything smaller, negative values included, yields
    // null.
    for (std::int32_t too_strict : {2146, 1, 0, -1, INT_MIN})
        EXPECT_EQ(select_security_level(too_strict), nullptr) << too_strict;
}

TEST(EnrolImage, RefusalsBeforeTheFeaturesLeaveOutputsAsDocumented) {
    feature_context* context = create_context(CONTEXT_FROM_IMAGE, nullptr, 300, 360, 500, 500);
    // An address that is compared but never dereferenced. It tells an output left untouched (still
    // 1) from one that was cleared (null).
    std::uint8_t* sentinel = reinterpret_cast<std::uint8_t*>(1);
    // Too strict a rate: 13, outputs untouched (the export already cleared them).
    for (std::int32_t far_value : {2146, 0, -1}) {
        std::uint8_t* header = sentinel;
        std::uint8_t* moc = sentinel;
        std::int32_t header_length = -7, template_length = -7, quality = -7;
        EXPECT_EQ(enrol_image(context, FORMAT_MOC_TILES, far_value, &quality, &header, &header_length, &moc,
                              &template_length),
                  QV_ERR_UNSUPPORTED);
        EXPECT_EQ(header, sentinel);
        EXPECT_EQ(header_length, -7);
        EXPECT_EQ(quality, -7);
    }
    std::uint8_t* header = sentinel;
    std::uint8_t* moc = sentinel;
    std::int32_t header_length = -7, template_length = -7, quality = -7;
    // 2147 passes the rate check, so these three refusals come from the format, the null context
    // and the null length pointer.
    EXPECT_EQ(enrol_image(context, 0x18001, 2147, &quality, &header, &header_length, &moc, &template_length),
              QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(enrol_image(nullptr, FORMAT_MOC_TILES, 2147, &quality, &header, &header_length, &moc,
                          &template_length),
              QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(enrol_image(context, FORMAT_MOC_TILES, 2147, &quality, &header, nullptr, &moc, &template_length),
              QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(header, sentinel);
    destroy_context(&context);

    // Without a gray image: 14 with the outputs cleared and quality 0.
    feature_context* empty = create_context(CONTEXT_FROM_IMAGE, nullptr, 0, 0, 500, 500);
    // header and moc still hold the sentinel at this point, so finding null afterwards proves that
    // this refusal clears them, unlike the earlier ones.
    EXPECT_EQ(enrol_image(empty, FORMAT_MOC_TILES, 2147483647, &quality, &header, &header_length, &moc,
                          &template_length),
              QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(header, nullptr);
    EXPECT_EQ(moc, nullptr);
    EXPECT_EQ(header_length, 0);
    EXPECT_EQ(template_length, 0);
    EXPECT_EQ(quality, 0);
    destroy_context(&empty);
}

TEST(EnrolFeatures, WritesTheHeaderAndTemplateFromTheContextsFeatures) {
    const std::vector<minutia> list = some_minutiae();
    feature_context* context = features_context(152, 180, lattice, list);
    tile_set tiles;
    std::memset(&tiles, 0, sizeof tiles);
    // tile_count is an input: it asks build_ridge_tiles for nine tiles, the centre at index 0 and
    // eight around it.
    tiles.tile_count = 9;
    ASSERT_EQ(build_ridge_tiles(context, &tiles), QV_OK);
    std::uint8_t pairs[PAIR_BUFFER_SIZE];
    std::uint32_t pair_length = 0;
    ASSERT_EQ(build_pair_table(list.data(), static_cast<std::int32_t>(list.size()), 256, pairs, &pair_length), QV_OK);
    ASSERT_GT(pair_length, 0u);
    // Below 128 the pair element has a single length byte, which the fixed offsets 590 and 591
    // further down rely on.
    ASSERT_LT(pair_length, 128u);

    driver_outputs out;
    ASSERT_EQ(enrol_features(context, select_security_level(21474), &out.header, &out.header_length,
                             &out.moc_template, &out.template_length),
              QV_OK);
    const bytes h = out.header_bytes();
    // 111 = 5 + 32 offset bytes + 72 bytes of centre tile + 2. In the first five bytes 0x6D = 109
    // counts what follows it, and 0x68 = 104 is 32 + 72.
    ASSERT_EQ(h.size(), 111u);
    EXPECT_EQ(bytes(h.begin(), h.begin() + 5), (bytes{0xC5, 0x6D, 0x03, 0x00, 0x68}));
    EXPECT_EQ(bytes(h.begin() + 5, h.begin() + 37), OFFSET_BYTES);
    bytes centre(h.begin() + 37, h.begin() + 109);
    // The header stores the centre tile scrambled. Applying scramble_tile a second time restores
    // it, so one function serves both directions.
    scramble_tile(centre.data(), TILE_BYTES);
    EXPECT_EQ(centre, bytes(tiles.tiles[0], tiles.tiles[0] + TILE_BYTES));
    EXPECT_EQ(bytes(h.begin() + 109, h.end()), (bytes{0x01, 0x00}));

    const bytes t = out.template_bytes();
    // 594 = 4 bytes of outer tag and length + 5 for 0x03 and the rate + 4 of tile element header +
    // 576 of tiles + 5 of parameters. The pair element adds its tag, its length byte and the
    // table.
    ASSERT_EQ(t.size(), 594u + 2 + pair_length);
    // 0x000053E2 is the stored rate 21474 and 0x0240 is 576, the length of eight tiles.
    EXPECT_EQ(bytes(t.begin() + 4, t.begin() + 13), (bytes{0x03, 0x00, 0x00, 0x53, 0xE2, 0x00, 0x82, 0x02, 0x40}));
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ(0, std::memcmp(t.data() + 13 + 72 * (i - 1), tiles.tiles[i], TILE_BYTES)) << "tile " << i;
    // The tiles end at 13 + 576 = 589, so the pair element starts there.
    EXPECT_EQ(t[589], 0x01);
    EXPECT_EQ(t[590], pair_length);
    EXPECT_EQ(0, std::memcmp(t.data() + 591, pairs, pair_length));
    EXPECT_EQ(bytes(t.end() - 5, t.end()), (bytes{0x02, 0x03, 0x01, 0x01, 55}));
    destroy_context(&context);
}

TEST(EnrolFeatures, NoRidgeAndNoMinutiaeStillEnrolWithNoiseTilesAndNoPairElement) {
    feature_context* context = features_context(152, 180, all_ones, {});
    driver_outputs out;
    ASSERT_EQ(enrol_features(context, select_security_level(2147483647), &out.header, &out.header_length,
                             &out.moc_template, &out.template_length),
              QV_OK);
    EXPECT_EQ(out.header_length, 111);
    const bytes t = out.template_bytes();
    // Without minutiae the pair element is left out, not written empty, so the parameters move up
    // to offset 589.
    ASSERT_EQ(t.size(), 594u);
    EXPECT_EQ(bytes(t.begin() + 5, t.begin() + 9), (bytes{0x00, 0x41, 0x89, 0x37}));  // 4294967
    EXPECT_EQ(bytes(t.begin() + 589, t.end()), (bytes{0x02, 0x03, 0x01, 0x01, 30}));
    tile_set noise;
    std::memset(&noise, 0, sizeof noise);
    noise.tile_count = 9;
    // Building the tiles again from the same context must give the same noise, so the noise may
    // not depend on the time or on earlier calls.
    ASSERT_EQ(build_ridge_tiles(context, &noise), QV_OK);
    EXPECT_EQ(0, std::memcmp(t.data() + 13, noise.tiles[1], TILE_BYTES));
    // A tile of plain ones would agree fully with a blank window; noise in its place prevents
    // that.
    EXPECT_NE(bytes(t.begin() + 13, t.begin() + 13 + 72), bytes(72, 0xFF));
    destroy_context(&context);
}

TEST(EnrolFeatures, EveryMemoryFailureGivesNineWithNothingLeaked) {
    feature_context* context = features_context(152, 180, lattice, some_minutiae());
    const security_level* level = select_security_level(214748);
    std::size_t allocations = 0;
    {
        // The tracker is declared before the outputs, so they are released while it still exists.
        // This first run succeeds and counts the allocations that the loop then fails one after
        // another.
        qv_test::allocation_tracker tracker;
        driver_outputs out;
        ASSERT_EQ(enrol_features(context, level, &out.header, &out.header_length, &out.moc_template,
                                 &out.template_length),
                  QV_OK);
        allocations = tracker.allocations();
    }
    // Counting starts at 1 and covers each allocation of the successful run. The same context
    // serves all rounds, so a failed enrolment must leave its features usable.
    for (std::size_t n = 1; n <= allocations; ++n) {
        qv_test::allocation_tracker tracker;
        tracker.fail_at(n);
        driver_outputs out;
        EXPECT_EQ(enrol_features(context, level, &out.header, &out.header_length, &out.moc_template,
                                 &out.template_length),
                  QV_ERR_NO_MEMORY)
            << "allocation " << n;
        EXPECT_EQ(out.header, nullptr);
        EXPECT_EQ(out.moc_template, nullptr);
        EXPECT_EQ(out.header_length, 0);
        EXPECT_EQ(out.template_length, 0);
        EXPECT_EQ(tracker.live(), 0u) << "allocation " << n;
    }
    destroy_context(&context);
}

TEST(EnrolFeatures, ARidgeImageTooSmallForTheTilesIsRefused) {
    feature_context* context = features_context(64, 180, lattice, some_minutiae());
    // Started after the context was made, so live() tells only of memory that enrol_features took.
    qv_test::allocation_tracker tracker;
    driver_outputs out;
    EXPECT_EQ(enrol_features(context, select_security_level(2147), &out.header, &out.header_length,
                             &out.moc_template, &out.template_length),
              QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(out.header, nullptr);
    EXPECT_EQ(tracker.live(), 0u);
    destroy_context(&context);
}
