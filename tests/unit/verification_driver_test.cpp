// The verification driver, the tile window branch and the validation
// driver on generated images and hand-made headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/allocation.h"
#include "common/feature_context.h"
#include "format/enrolment_header.h"
#include "enrol/ridge_tiles.h"
#include "extract/extract_minutiae.h"
#include "format/tile_scramble.h"
#include "support/orientation_fixtures.h"
#include "support/stable_finger.h"
#include "support/test_support.h"
#include "validate/validation_driver.h"
#include "verify/reference_tile_search.h"
#include "verify/tile_windows.h"
#include "verify/verification_driver.h"

using namespace qv;
using bytes = std::vector<std::uint8_t>;

namespace {

struct context_holder {
    explicit context_holder(const qv_test::gray_image& g)
        : c(create_context(0, g.pixels.data(), g.width, g.height, 500, 500)) {}
    explicit context_holder(feature_context* owned) : c(owned) {}
    ~context_holder() { destroy_context(&c); }
    feature_context* c;
};

// A tile of ones (no ridge) whose first `zeros` samples of its central
// 12 x 12 square are ridge.  Placements that reach into the rotation fill
// of the search lose agreement at the tile's border and gain none.
bytes tile_with_zeros(int zeros) {
    bytes tile(72, 0xFF);
    for (int i = 0; i < zeros; ++i) {
        const int row = 6 + i / 12, column = 6 + i % 12;
        tile[3 * row + column / 8] &= static_cast<std::uint8_t>(~(0x80 >> (column % 8)));
    }
    return tile;
}

struct offset { std::int16_t x, y; };
const offset standard_offsets[8] = {{0, 48}, {0, -48}, {48, 0}, {-48, 0},
                                    {-48, 48}, {48, 48}, {48, -48}, {-48, -48}};

void put_offsets(bytes& b, const offset* offsets, int n) {
    for (int t = 0; t < n; ++t)
        for (std::int16_t v : {offsets[t].x, offsets[t].y}) {
            b.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
            b.push_back(static_cast<std::uint8_t>(v));
        }
}

bytes scrambled(bytes tile) {
    scramble_tile(tile.data(), 72);
    return tile;
}

bytes with_length(std::uint8_t tag, const bytes& value) {
    bytes e{tag};
    if (value.size() >= 128) e.push_back(0x81);
    e.push_back(static_cast<std::uint8_t>(value.size()));
    e.insert(e.end(), value.begin(), value.end());
    return e;
}

// Version 3: tile element, then the optional pair and parameter elements.
bytes header_v3(const bytes& tile, const bytes& extra_elements) {
    bytes tiles;
    put_offsets(tiles, standard_offsets, 8);
    const bytes s = scrambled(tile);
    tiles.insert(tiles.end(), s.begin(), s.end());
    bytes value{0x03};
    const bytes e = with_length(0x00, tiles);
    value.insert(value.end(), e.begin(), e.end());
    value.insert(value.end(), extra_elements.begin(), extra_elements.end());
    return with_length(0xC5, value);
}

bytes header_v1(const bytes& tile) {
    bytes value{0x01, 0x00};
    put_offsets(value, standard_offsets, 6);
    const bytes s = scrambled(tile);
    value.insert(value.end(), s.begin(), s.end());
    return with_length(0xC5, value);
}

struct built {
    result code;
    bytes data;
    bool empty;
};

built verification_of(const qv_test::gray_image& image, const bytes& header) {
    context_holder context(image);
    std::uint8_t* data = nullptr;
    std::int32_t length = -1;
    const result r = build_verification_data(context.c, header.data(),
                                             static_cast<std::int32_t>(header.size()), &data, &length);
    built b{r, data ? bytes(data, data + length) : bytes{}, data == nullptr};
    qv_release(data);
    return b;
}

built tile_windows_of(const qv_test::gray_image& image, const bytes& header) {
    context_holder context(image);
    parsed_header parsed;
    reset_parsed_header(&parsed);
    EXPECT_EQ(parse_enrolment_header(header.data(), static_cast<std::uint32_t>(header.size()), &parsed),
              QV_OK);
    std::uint8_t* data = nullptr;
    std::int32_t length = -1;
    const result r = build_tile_windows(context.c, &parsed, &data, &length);
    built b{r, data ? bytes(data, data + length) : bytes{}, data == nullptr};
    EXPECT_EQ(b.empty, length == 0);
    qv_release(data);
    return b;
}

// The best reference score that the tile branch will see on this image.
std::uint32_t reference_score(const qv_test::gray_image& image, const bytes& tile) {
    context_holder context(image);
    EXPECT_EQ(extract_minutiae(context.c), QV_OK);
    parsed_header parsed;
    reset_parsed_header(&parsed);
    std::memcpy(parsed.reference_tile, tile.data(), 72);
    tile_search_result found;
    EXPECT_EQ(find_reference_tile(context.c, &parsed, &found), QV_OK);
    return found.score[found.best];
}

// The image's extracted ridge map, and the tile that the search will find
// exactly at (column, row) of its unturned central square.
bytes ridge_map_of(const qv_test::gray_image& image) {
    context_holder context(image);
    EXPECT_EQ(extract_minutiae(context.c), QV_OK);
    return bytes(context.c->ridge_map, context.c->ridge_map + image.width * image.height);
}

bytes own_tile(const qv_test::gray_image& image, int column, int row) {
    const bytes map = ridge_map_of(image);
    bytes square(256 * 256), packed(2048);
    EXPECT_EQ(crop_central_square(image.width, image.height, map.data(), square.data()), QV_OK);
    pack_half_resolution(square.data(), packed.data());
    bytes tile(72, 0);
    for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 24; ++c)
            if ((packed[(row + r) * 16 + (column + c) / 8] >> (7 - (column + c) % 8)) & 1)
                tile[3 * r + c / 8] |= static_cast<std::uint8_t>(0x80 >> (c % 8));
    return tile;
}

result validate(const qv_test::gray_image& image, const bytes& header, const bytes& moc_template,
                std::int32_t* score) {
    context_holder context(image);
    std::unique_ptr<std::uint8_t[]> h(new std::uint8_t[header.size()]);
    std::unique_ptr<std::uint8_t[]> t(new std::uint8_t[moc_template.size()]);
    std::memcpy(h.get(), header.data(), header.size());
    std::memcpy(t.get(), moc_template.data(), moc_template.size());
    return validate_template(context.c, h.get(), static_cast<std::int32_t>(header.size()), t.get(),
                             static_cast<std::int32_t>(moc_template.size()), score);
}

// The blank image leaves a ridge map without ridges, on which every
// placement of a tile of ones with k ridge samples counts 576 - k.
const qv_test::gray_image& blank() {
    static const qv_test::gray_image g = qv_test::uniform_image(300, 360, 255);
    return g;
}

}  // namespace

TEST(VerificationDriver, ShortOrNegativeHeaderIsRefusedBeforeThePlacementCheck) {
    context_holder context(qv_test::ring_image(300, 360, 150, 180));
    const bytes header = header_v3(tile_with_zeros(0), {});
    for (std::int32_t length : {4, 0, -1, -2147483647}) {
        std::uint8_t* data = reinterpret_cast<std::uint8_t*>(1);
        std::int32_t data_length = -7;
        EXPECT_EQ(build_verification_data(context.c, header.data(), length, &data, &data_length),
                  QV_ERR_BAD_ARGUMENT);
        EXPECT_EQ(data, reinterpret_cast<std::uint8_t*>(1));
        EXPECT_EQ(data_length, -7);
    }
    EXPECT_EQ(context.c->placement_code, 0);  // never computed
    std::uint8_t* data = nullptr;
    std::int32_t data_length = 0;
    EXPECT_EQ(build_verification_data(nullptr, header.data(), 111, &data, &data_length), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(build_verification_data(context.c, nullptr, 111, &data, &data_length), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(build_verification_data(context.c, header.data(), 111, nullptr, &data_length), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(build_verification_data(context.c, header.data(), 111, &data, nullptr), QV_ERR_BAD_ARGUMENT);
}

TEST(VerificationDriver, NoFingerGivesNoDataWhateverTheHeader) {
    // The header is read only after the placement check.
    for (const bytes& header : {bytes{0xC6, 0x03, 0x03, 0x01, 0x00}, bytes{0xC5, 0x03, 0x02, 0x01, 0x00},
                                header_v3(tile_with_zeros(0), {})}) {
        const built b = verification_of(blank(), header);
        EXPECT_EQ(b.code, QV_OK);
        EXPECT_TRUE(b.empty);
    }
}

TEST(TileBranch, ReferenceScoreOf750IsEnoughWithoutPairTable) {
    const bytes at_750 = tile_with_zeros(143);  // 433 of 576 bits agree
    const bytes at_748 = tile_with_zeros(144);  // 432 of 576
    ASSERT_EQ(reference_score(blank(), at_750), 750u);
    ASSERT_EQ(reference_score(blank(), at_748), 748u);

    const built found = tile_windows_of(blank(), header_v3(at_750, {}));
    EXPECT_EQ(found.code, QV_OK);
    ASSERT_EQ(found.data.size(), 4u + 1 + 4 + 960);
    EXPECT_EQ(bytes(found.data.begin(), found.data.begin() + 9),
              (bytes{0xC7, 0x82, 0x03, 0xC5, 0x03, 0x00, 0x82, 0x03, 0xC0}));

    const built missed = tile_windows_of(blank(), header_v3(at_748, {}));
    EXPECT_EQ(missed.code, QV_OK);
    EXPECT_TRUE(missed.empty);
    // With a pair table the windows are built whatever the score.
    const built with_pairs = tile_windows_of(blank(), header_v3(at_748, {0x01, 0x00}));
    EXPECT_EQ(with_pairs.code, QV_OK);
    EXPECT_FALSE(with_pairs.empty);
}

TEST(TileBranch, WindowsAroundTheFoundTileInBothForms) {
    const qv_test::gray_image image = qv_test::ring_image(300, 360, 140, 170);
    const bytes tile = own_tile(image, 50, 40);
    ASSERT_EQ(reference_score(image, tile), 998u);
    const built raw = tile_windows_of(image, header_v1(tile));
    const built tlv = tile_windows_of(image, header_v3(tile, {0x01, 0x00}));
    ASSERT_EQ(raw.code, QV_OK);
    ASSERT_EQ(tlv.code, QV_OK);
    ASSERT_EQ(raw.data.size(), 720u);
    ASSERT_GE(tlv.data.size(), 9u + 960);
    const bytes windows(tlv.data.begin() + 9, tlv.data.begin() + 9 + 960);
    EXPECT_EQ(raw.data, bytes(windows.begin(), windows.begin() + 720));

    // Unturned, the found tile lies at pixel (22 + 100, 52 + 80) of the
    // image; window t starts 8 columns left of and 6 rows above the tile
    // at the header's offset from it, and samples every second pixel.
    const bytes map = ridge_map_of(image);
    for (int t = 0; t < 8; ++t) {
        const int left = standard_offsets[t].x + 22 + 100 - 8;
        const int top = standard_offsets[t].y + 52 + 80 - 6;
        for (int r = 0; r < 30; ++r)
            for (int c = 0; c < 32; ++c)
                ASSERT_EQ((windows[120 * t + 4 * r + c / 8] >> (7 - c % 8)) & 1,
                          map[(top + 2 * r) * 300 + left + 2 * c])
                    << t << ": " << r << "," << c;
    }
    // The same image gives the same bytes.
    EXPECT_EQ(tile_windows_of(image, header_v3(tile, {0x01, 0x00})).data, tlv.data);
}

// A caller that runs several builds on one image copies a context whose
// features were built once: each branch then gives the bytes of a fresh
// call without running the image's or the canvas's pipeline again.
TEST(VerificationDriver, BuildsOnACopiedExtractionGiveTheBytesOfAFreshCall) {
    const qv_test::gray_image image = qv_test::stable_finger({});
    const bytes tile = own_tile(image, 50, 40);
    const bytes tile_header = header_v3(tile, {0x01, 0x00});
    qv_test::orientation_header_fields fields;
    std::copy(tile.begin(), tile.end(), fields.reference_tile.begin());
    const bytes orientation_header = qv_test::orientation_header(fields);

    context_holder prepared(image);
    for (const bytes* header : {&tile_header, &orientation_header}) {
        const auto header_length = static_cast<std::int32_t>(header->size());
        std::size_t fresh_allocations = 0;
        built fresh{};
        {
            qv_test::allocation_tracker tracker;
            fresh = verification_of(image, *header);
            fresh_allocations = tracker.allocations();
        }
        ASSERT_EQ(fresh.code, QV_OK);
        ASSERT_FALSE(fresh.empty);
        std::uint8_t* data = nullptr;
        std::int32_t length = 0;
        ASSERT_EQ(build_verification_data(prepared.c, header->data(), header_length, &data, &length), QV_OK);
        qv_release(data);

        context_holder copy(copy_context(prepared.c));
        ASSERT_NE(copy.c, nullptr);
        qv_test::allocation_tracker tracker;
        data = nullptr;
        ASSERT_EQ(build_verification_data(copy.c, header->data(), header_length, &data, &length), QV_OK);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(bytes(data, data + length), fresh.data);
        qv_release(data);
        // An extraction alone takes more allocations than the whole build.
        EXPECT_LT(2 * tracker.allocations(), fresh_allocations);
    }
    EXPECT_NE(prepared.c->canvas, nullptr);
}

TEST(FeatureContext, CopyOwnsEveryBufferAndFailsWholly) {
    context_holder prepared(qv_test::stable_finger({}));
    const bytes header = qv_test::orientation_header({});
    std::uint8_t* data = nullptr;
    std::int32_t length = 0;
    ASSERT_EQ(build_verification_data(prepared.c, header.data(), static_cast<std::int32_t>(header.size()), &data,
                                      &length),
              QV_OK);
    qv_release(data);
    ASSERT_EQ(extract_minutiae(prepared.c), QV_OK);
    ASSERT_EQ(prepare_reference_search(prepared.c), QV_OK);
    ASSERT_EQ(prepare_reference_search(prepared.c->canvas), QV_OK);
    const feature_context* p = prepared.c;
    ASSERT_NE(p->minutia_count, 0);
    ASSERT_NE(p->canvas, nullptr);

    std::size_t total = 0;
    {
        qv_test::allocation_tracker tracker;
        context_holder copy(copy_context(p));
        ASSERT_NE(copy.c, nullptr);
        total = tracker.allocations();
        const feature_context* originals[2] = {p, p->canvas};
        const feature_context* copies[2] = {copy.c, copy.c->canvas};
        for (int k = 0; k < 2; ++k) {
            const feature_context* a = originals[k];
            const feature_context* b = copies[k];
            ASSERT_NE(b, nullptr);
            EXPECT_NE(a->gray, b->gray);
            EXPECT_NE(a->ridge_map, b->ridge_map);
            EXPECT_NE(a->ridge_bits, b->ridge_bits);
            const std::size_t n = std::size_t{a->gray_width} * a->gray_height;
            EXPECT_EQ(bytes(a->gray, a->gray + n), bytes(b->gray, b->gray + n));
            EXPECT_EQ(bytes(a->ridge_map, a->ridge_map + n), bytes(b->ridge_map, b->ridge_map + n));
            const std::size_t bits = std::size_t{a->ridge_bits_width} * a->ridge_bits_height / 8;
            EXPECT_EQ(bytes(a->ridge_bits, a->ridge_bits + bits), bytes(b->ridge_bits, b->ridge_bits + bits));
            ASSERT_EQ(a->minutia_count, b->minutia_count);
            if (a->minutia_count != 0) {
                EXPECT_NE(a->minutiae, b->minutiae);
                EXPECT_EQ(std::memcmp(a->minutiae, b->minutiae, sizeof(minutia) * a->minutia_count), 0);
            }
            EXPECT_EQ(b->placement_code, a->placement_code);
            ASSERT_NE(b->search_windows, nullptr);
            EXPECT_NE(a->search_windows, b->search_windows);
            EXPECT_EQ(std::memcmp(a->search_windows, b->search_windows, PREPARED_SEARCH_WINDOWS * sizeof(std::uint32_t)), 0);
        }
    }
    EXPECT_EQ(copy_context(nullptr), nullptr);
    // Every failed allocation gives no copy and leaves nothing behind.
    for (std::size_t n = 1; n <= total; ++n) {
        qv_test::allocation_tracker tracker;
        tracker.fail_at(n);
        EXPECT_EQ(copy_context(p), nullptr) << "allocation " << n;
        EXPECT_EQ(tracker.live(), 0u) << "allocation " << n;
    }
}

// One extraction for many headers keeps the search's windows: of the
// image for tile headers (from the first), of the orientation canvas for
// orientation headers (from the second, once the first built the canvas).
// Every header's bytes stay those of a fresh export, and a caller with a
// single header can keep none.
TEST(SharedVerification, KeptSearchGivesTheExportBytesForEveryHeader) {
    const qv_test::gray_image image = qv_test::stable_finger({});
    std::vector<bytes> tile_headers, orientation_headers;
    for (const auto& at : {std::pair<int, int>{50, 40}, {10, 90}, {80, 5}, {33, 61}}) {
        const bytes tile = own_tile(image, at.first, at.second);
        tile_headers.push_back(header_v3(tile, {0x01, 0x00}));
        tile_headers.push_back(header_v1(tile));
        qv_test::orientation_header_fields fields;
        std::copy(tile.begin(), tile.end(), fields.reference_tile.begin());
        orientation_headers.push_back(qv_test::orientation_header(fields));
    }
    // A tile found nowhere: no data without a pair table.
    tile_headers.push_back(header_v3(tile_with_zeros(144), {}));

    for (const std::vector<bytes>* headers : {&tile_headers, &orientation_headers}) {
        context_holder shared(image);
        std::int32_t present = 0;
        ASSERT_EQ(prepare_shared_verification(shared.c, &present), QV_OK);
        ASSERT_EQ(present, 1);
        for (std::size_t k = 0; k < headers->size(); ++k) {
            const bytes& header = (*headers)[k];
            const built fresh = verification_of(image, header);
            std::uint8_t* data = nullptr;
            std::int32_t length = -1;
            ASSERT_EQ(build_shared_verification_data(shared.c, header.data(), static_cast<std::int32_t>(header.size()),
                                                     true, &data, &length),
                      fresh.code);
            EXPECT_EQ(data ? bytes(data, data + length) : bytes{}, fresh.data) << k;
            qv_release(data);
            const bool orientation = headers == &orientation_headers;
            const feature_context* searched = orientation ? shared.c->canvas : shared.c;
            ASSERT_NE(searched, nullptr);
            EXPECT_EQ(searched->search_windows != nullptr, !orientation || k > 0) << k;
        }
        EXPECT_EQ(shared.c->search_windows != nullptr, headers == &tile_headers);
    }

    context_holder single(image);
    std::int32_t present = 0;
    ASSERT_EQ(prepare_shared_verification(single.c, &present), QV_OK);
    std::uint8_t* data = nullptr;
    std::int32_t length = -1;
    ASSERT_EQ(build_shared_verification_data(single.c, tile_headers[0].data(),
                                             static_cast<std::int32_t>(tile_headers[0].size()), true, &data, &length,
                                             nullptr, false),
              QV_OK);
    EXPECT_EQ(bytes(data, data + length), verification_of(image, tile_headers[0]).data);
    qv_release(data);
    EXPECT_EQ(single.c->search_windows, nullptr);
}

TEST(TileBranch, HeaderWithoutTilesSendsNoWindows) {
    // No minutiae on a blank image, so the pair table is empty too.
    const built b = tile_windows_of(blank(), {0xC5, 0x04, 0x03, 0x01, 0x01, 0x01});
    EXPECT_EQ(b.code, QV_OK);
    EXPECT_EQ(b.data, (bytes{0xC7, 0x01, 0x03}));
}

TEST(ValidateTemplate, ArgumentsAndHeaderAreCheckedFirst) {
    const bytes header = header_v3(tile_with_zeros(0), {});
    const bytes moc(600, 0xC6);
    const qv_test::gray_image image = qv_test::ring_image(300, 360, 150, 180);
    context_holder context(image);
    std::int32_t score = -7;
    EXPECT_EQ(validate_template(context.c, header.data(), 4, moc.data(), 600, &score), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(validate_template(context.c, header.data(), 111, moc.data(), 4, &score), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(validate_template(context.c, header.data(), -1, moc.data(), 600, &score), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(validate_template(context.c, header.data(), 111, moc.data(), -600, &score), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(validate_template(context.c, nullptr, 111, moc.data(), 600, &score), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(validate_template(context.c, header.data(), 111, nullptr, 600, &score), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(validate_template(nullptr, header.data(), 111, moc.data(), 600, &score), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(score, -7);
    EXPECT_EQ(validate_template(context.c, header.data(), 111, moc.data(), 600, nullptr), QV_ERR_BAD_ARGUMENT);

    struct { bytes header; result code; } bad_headers[] = {
        {{0xC6, 0x03, 0x03, 0x01, 0x00}, QV_ERR_BAD_ARGUMENT},
        {{0xC5, 0x03, 0x02, 0x01, 0x00}, QV_ERR_UNSUPPORTED},
        {{0xC5, 0x05, 0x03, 0x01, 0x00}, QV_ERR_MALFORMED},
    };
    for (const auto& k : bad_headers) {
        score = -7;
        EXPECT_EQ(validate(image, k.header, moc, &score), k.code);
        EXPECT_EQ(score, 0);
    }
}

TEST(ValidateTemplate, TemplateKindIsLookedAtAfterTheBuild) {
    const qv_test::gray_image image = qv_test::ring_image(300, 360, 140, 170);
    const bytes tile = own_tile(image, 50, 40);
    struct case_ {
        const char* name;
        bytes header, moc_template;
        result code;
        std::int32_t score;
    };
    const bytes raw(438, 0);  // asks for no matching tile: matches at the strictest level
    const case_ cases[] = {
        {"first byte 01", header_v3(tile, {0x01, 0x00}), bytes(600, 0x01), QV_ERR_MALFORMED, 0},
        {"raw template, TLV data", header_v3(tile, {0x01, 0x00}), raw, QV_ERR_WRONG_SIZE, 0},
        {"raw template, raw data", header_v1(tile), raw, QV_OK, 100},
        {"tile template, raw data", header_v1(tile), bytes{0xC6, 0x03, 0x03, 0x00, 0x00}, QV_ERR_WRONG_PREFIX, 0},
        // The orientation branch refuses a pair format other than 5 before
        // any template is looked at; a failed build is not a plain non-match.
        {"failed build", header_v3(tile, {0x01, 0x02, 0x00, 0x07, 0x02, 0x03, 0x00, 0x0F, 0x0A}),
         bytes(600, 0x01), QV_ERR_UNSUPPORTED, 0},
    };
    for (const auto& k : cases) {
        std::int32_t score = -7;
        EXPECT_EQ(validate(image, k.header, k.moc_template, &score), k.code) << k.name;
        EXPECT_EQ(score, k.score) << k.name;
    }
}

TEST(ValidateTemplate, NothingFoundScoresZero) {
    // The reference tile scores 748 and the header has no pair table: the
    // build succeeds without data, whatever the template holds.
    std::int32_t score = -7;
    EXPECT_EQ(validate(blank(), header_v3(tile_with_zeros(144), {}), bytes(600, 0x01), &score), QV_OK);
    EXPECT_EQ(score, 0);
}

TEST(ValidateTemplate, OwnEnrolmentMatchesAndMemoryFailuresAreReported) {
    const qv_test::gray_image image = qv_test::ring_image(300, 360, 140, 170);
    const fingerprint_image record = image.record();
    std::uint8_t *header = nullptr, *moc = nullptr;
    std::int32_t header_length = 0, template_length = 0;
    ASSERT_EQ(qv_image_to_moc_template(&record, 214748, FORMAT_MOC_TILES, &header, &header_length,
                                       &moc, &template_length, nullptr),
              QV_OK);
    std::int32_t expected = -1;
    ASSERT_EQ(qv_image_validate_moc_template(&record, header, header_length, moc, template_length, &expected),
              QV_OK);
    EXPECT_GE(expected, 51);
    for (std::size_t n = 1;; ++n) {
        qv_test::allocation_tracker tracker;
        tracker.fail_at(n);
        std::int32_t score = -1;
        const result r =
            qv_image_validate_moc_template(&record, header, header_length, moc, template_length, &score);
        EXPECT_EQ(tracker.live(), 0u) << n;
        if (n > tracker.allocations()) {
            EXPECT_EQ(r, QV_OK);
            EXPECT_EQ(score, expected);
            break;
        }
        EXPECT_EQ(r, QV_ERR_NO_MEMORY) << n;
        EXPECT_EQ(score, 0) << n;
    }
    qv_free_template(header);
    qv_free_template(moc);
}
