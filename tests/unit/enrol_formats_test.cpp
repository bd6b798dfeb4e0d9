// The two byte strings of an enrolment: the match-on-card template and the
// enrolment header, with the header parser that verification relies on.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "format/enrolment_header.h"
#include "enrol/moc_template.h"
#include "enrol/ridge_tiles.h"
#include "format/tile_scramble.h"
#include "support/card_bytes.h"
#include "support/test_support.h"

using namespace qv;

namespace {

using qv_test::bytes;
using qv_test::concat;

// Takes the tile by value, so the caller's plain copy stays as it was. The tests use the result
// both as the bytes a written header must hold and as parser input that has to come back plain.
bytes scrambled(bytes tile) {
    scramble_tile(tile.data(), static_cast<std::uint32_t>(tile.size()));
    return tile;
}

// The fill makes misplaced data visible: byte i of tile t is t * 16 + i modulo 256, so tile 1
// starts with 16 and tile 2 with 32, and pair bytes run from 10 to 209 and then start over. The
// copy loop does not check pair_length, which must fit pair_table; a test that needs a longer one
// sets the field afterwards.
template_fields sample_template(std::int32_t far_value, std::uint32_t pair_length) {
    template_fields fields;
    std::memset(&fields, 0, sizeof fields);
    fields.far_value = far_value;
    for (std::uint32_t t = 0; t < STORED_TILES; ++t)
        for (std::uint32_t i = 0; i < TILE_BYTES; ++i) fields.tiles[t][i] = static_cast<std::uint8_t>(t * 16 + i);
    fields.pair_length = pair_length;
    for (std::uint32_t i = 0; i < pair_length; ++i) fields.pair_table[i] = static_cast<std::uint8_t>(10 + i % 200);
    return fields;
}

// The buffer handed back must be released with qv_free_template, so its bytes are copied out
// first. A failed write marks the test as failed but does not stop it; with a null pointer and
// length 0 the copy is simply empty.
bytes write_template(const template_fields& fields, std::uint32_t level, level_parameters parameters) {
    std::uint8_t* out = nullptr;
    std::uint32_t length = 0;
    EXPECT_EQ(write_moc_template(&fields, level, &parameters, &out, &length), QV_OK);
    bytes result(out, out + length);
    qv_free_template(out);
    return result;
}

// The eight surrounding tiles' offsets as the enrolment driver passes them.
header_fields sample_header(std::uint32_t pair_cells = 256) {
    // Entry i of both arrays describes one tile: i = 2 is column 48, row 0. The order is that of
    // tiles 1 to 8 in the ridge tile tests, and OFFSET_BYTES repeats it.
    const std::int32_t columns[8] = {0, 0, 48, -48, -48, 48, 48, -48};
    const std::int32_t rows[8] = {48, -48, 0, 0, 48, 48, -48, -48};
    header_fields fields;
    std::memset(&fields, 0, sizeof fields);
    fields.surrounding_tile_count = 8;
    for (int i = 0; i < 8; ++i) {
        fields.tile_column_offset[i] = columns[i];
        fields.tile_row_offset[i] = rows[i];
    }
    for (std::uint32_t i = 0; i < TILE_BYTES; ++i) fields.centre_tile[i] = static_cast<std::uint8_t>(i * 3 + 1);
    fields.pair_cells = pair_cells;
    return fields;
}

bytes write_header(const header_fields& fields) {
    std::uint8_t* out = nullptr;
    std::uint32_t length = 0;
    EXPECT_EQ(write_enrolment_header(&fields, &out, &length), QV_OK);
    bytes result(out, out + length);
    qv_free_template(out);
    return result;
}

// Four bytes per tile, column before row, each a signed 16-bit number with the high byte first: 00
// 00 00 30 is column 0, row 48, and FF D0 is -48.
const bytes OFFSET_BYTES = {0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0xFF, 0xD0, 0x00, 0x30, 0x00, 0x00,
                            0xFF, 0xD0, 0x00, 0x00, 0xFF, 0xD0, 0x00, 0x30, 0x00, 0x30, 0x00, 0x30,
                            0x00, 0x30, 0xFF, 0xD0, 0xFF, 0xD0, 0xFF, 0xD0};

bytes centre_tile_of(const header_fields& fields) {
    return bytes(fields.centre_tile, fields.centre_tile + TILE_BYTES);
}

// Fails every allocation of `write` in turn: 9, empty outputs, no leak.
template <typename Write>
void expect_every_allocation_failure_reported(Write write) {
    // Declared outside the block so that the count outlives the first tracker, which ends before
    // the loop creates its own.
    std::size_t allocations = 0;
    {
        qv_test::allocation_tracker tracker;
        std::uint8_t* out = nullptr;
        std::uint32_t length = 0;
        ASSERT_EQ(write(&out, &length), QV_OK);
        qv_free_template(out);
        allocations = tracker.allocations();
    }
    // With a count of zero the loop would run no round and the test would pass without checking
    // anything.
    ASSERT_GT(allocations, 0u);
    for (std::size_t n = 1; n <= allocations; ++n) {
        qv_test::allocation_tracker tracker;
        tracker.fail_at(n);
        // Neither start value is what a failure may leave, so the checks below hold only if the
        // writer itself clears both outputs.
        std::uint8_t* out = reinterpret_cast<std::uint8_t*>(1);
        std::uint32_t length = 7;
        EXPECT_EQ(write(&out, &length), QV_ERR_NO_MEMORY) << "allocation " << n;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(length, 0u);
        // In later rounds some allocations have already succeeded. The writer must release them
        // itself, since the caller gets no pointer to free.
        EXPECT_EQ(tracker.live(), 0u) << "allocation " << n;
    }
}

}  // namespace

// The outer tag and length take 4 bytes and the value 0x24E = 590: the byte 0x03, 4 bytes of rate,
// 4 + 576 bytes of tile element and 5 bytes of parameter element. With no pairs the pair element
// is left out altogether.
TEST(MocTemplate, WithoutPairsIs594BytesOfTilesRateAndParameters) {
    const template_fields fields = sample_template(4294967, 0);
    const bytes t = write_template(fields, 0x10030, {1, 1, 30});
    ASSERT_EQ(t.size(), 594u);
    // 4294967 is 0x418937, stored in four bytes with the high byte first. The tile element follows
    // with tag 0x00 and length 0x240 = 576.
    EXPECT_EQ(bytes(t.begin(), t.begin() + 13),
              (bytes{0xC6, 0x82, 0x02, 0x4E, 0x03, 0x00, 0x41, 0x89, 0x37, 0x00, 0x82, 0x02, 0x40}));
    // The tiles go in back to back and unmasked, unlike the centre tile of the header.
    EXPECT_EQ(0, std::memcmp(t.data() + 13, &fields.tiles[0][0], 576));
    EXPECT_EQ(bytes(t.end() - 5, t.end()), (bytes{0x02, 0x03, 0x01, 0x01, 30}));
}

TEST(MocTemplate, StoresTheLevelsRateAndParameterBytes) {
    const bytes t = write_template(sample_template(21474, 0), 0x10033, {1, 1, 55});
    EXPECT_EQ(bytes(t.begin() + 5, t.begin() + 9), (bytes{0x00, 0x00, 0x53, 0xE2}));
    EXPECT_EQ(bytes(t.end() - 5, t.end()), (bytes{0x02, 0x03, 0x01, 0x01, 0x37}));
}

// A length below 128 takes one byte, 200 needs 0x81 and one byte, 256 needs 0x82 and two. The
// totals add this element to the 594 bytes of a template without pairs: 594 + 2 + 29 = 625, 594 +
// 3 + 200 = 797, 594 + 4 + 256 = 854. The outer length is the total less 4, so 625 gives 0x26D.
TEST(MocTemplate, PairElementTakesTheShortestLengthForm) {
    struct pair_case { std::uint32_t length; bytes head; std::size_t total; bytes outer; };
    for (const pair_case& c : {pair_case{29, {0x01, 0x1D}, 625, {0xC6, 0x82, 0x02, 0x6D}},
                               pair_case{200, {0x01, 0x81, 0xC8}, 797, {0xC6, 0x82, 0x03, 0x19}},
                               pair_case{256, {0x01, 0x82, 0x01, 0x00}, 854, {0xC6, 0x82, 0x03, 0x52}}}) {
        const template_fields fields = sample_template(2147, c.length);
        const bytes t = write_template(fields, 0x10035, {1, 1, 60});
        ASSERT_EQ(t.size(), c.total) << c.length;
        EXPECT_EQ(bytes(t.begin(), t.begin() + 4), c.outer);
        // Skips the 4 bytes of outer tag and length, the 5 bytes of 0x03 and rate, and the 580
        // bytes of the tile element.
        const auto pair = t.begin() + 9 + 580;
        EXPECT_EQ(bytes(pair, pair + c.head.size()), c.head);
        EXPECT_EQ(bytes(pair + c.head.size(), pair + c.head.size() + c.length),
                  bytes(fields.pair_table, fields.pair_table + c.length));
        EXPECT_EQ(bytes(t.end() - 5, t.end()), (bytes{0x02, 0x03, 0x01, 0x01, 60}));
    }
}

TEST(MocTemplate, RefusesWhatItCannotWriteAndReportsEveryMemoryFailure) {
    const level_parameters parameters{1, 1, 30};
    template_fields fields = sample_template(4294967, 29);
    std::uint8_t* out = reinterpret_cast<std::uint8_t*>(1);
    std::uint32_t length = 7;
    EXPECT_EQ(write_moc_template(&fields, 0x10036, &parameters, &out, &length), QV_ERR_UNSUPPORTED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0u);
    fields.pair_length = PAIR_BUFFER_SIZE + 1;  // would read past the pair buffer
    EXPECT_EQ(write_moc_template(&fields, 0x10030, &parameters, &out, &length), QV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(write_moc_template(nullptr, 0x10030, &parameters, &out, &length), QV_ERR_BAD_ARGUMENT);

    // Zero leaves the pair element out and 29 puts it in, so the failures are tried on both forms
    // of the template.
    for (std::uint32_t pairs : {0u, 29u}) {
        fields = sample_template(4294967, pairs);
        expect_every_allocation_failure_reported([&](std::uint8_t** o, std::uint32_t* l) {
            return write_moc_template(&fields, 0x10030, &parameters, o, l);
        });
    }
}

// The length 0x6D = 109 counts the version byte, the 106-byte tile element and the 2-byte pair
// element. The tile element's own length 0x68 = 104 is 32 bytes of offsets plus 72 of tile. For
// 256 cells the pair element is present but empty.
TEST(EnrolmentHeader, Is111BytesWithFixedOffsetsScrambledTileAndPairElement) {
    const header_fields fields = sample_header();
    const bytes h = write_header(fields);
    const bytes expected = concat({{0xC5, 0x6D, 0x03, 0x00, 0x68}, OFFSET_BYTES,
                                   scrambled(centre_tile_of(fields)), {0x01, 0x00}});
    EXPECT_EQ(h, expected);
}

TEST(EnrolmentHeader, PairElementFollowsTheTableSize) {
    // The tail tells the table size: 576 cells are code 1, 1024 are code 2, and 0 cells leave the
    // element out.
    struct size_case { std::uint32_t cells; bytes tail; };
    for (const size_case& c : {size_case{576, {0x01, 0x01, 0x01}}, size_case{1024, {0x01, 0x01, 0x02}},
                               size_case{0, {}}}) {
        const header_fields fields = sample_header(c.cells);
        const bytes h = write_header(fields);
        ASSERT_EQ(h.size(), 109u + c.tail.size()) << c.cells;
        EXPECT_EQ(h[1], 107u + c.tail.size());
        EXPECT_EQ(bytes(h.begin() + 109, h.end()), c.tail);
    }
    header_fields no_tiles = sample_header();
    // Without surrounding tiles the whole tile element goes, centre tile included; only the
    // version and the empty pair element remain.
    no_tiles.surrounding_tile_count = 0;
    EXPECT_EQ(write_header(no_tiles), (bytes{0xC5, 0x03, 0x03, 0x01, 0x00}));

    // 300 is not a table size the writer knows. The refusal must clear both outputs and leave
    // nothing allocated.
    const header_fields unknown = sample_header(300);
    qv_test::allocation_tracker tracker;
    std::uint8_t* out = reinterpret_cast<std::uint8_t*>(1);
    std::uint32_t length = 7;
    EXPECT_EQ(write_enrolment_header(&unknown, &out, &length), QV_ERR_UNSUPPORTED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(tracker.live(), 0u);
}

TEST(EnrolmentHeader, ReportsEveryMemoryFailure) {
    const header_fields fields = sample_header();
    expect_every_allocation_failure_reported(
        [&](std::uint8_t** o, std::uint32_t* l) { return write_enrolment_header(&fields, o, l); });
}

TEST(ParseEnrolmentHeader, AWrittenHeaderParsesBackWithOrWithoutTrailer) {
    const header_fields fields = sample_header();
    const bytes h = write_header(fields);
    // The second header has another element behind the outer one. The parser must stop where the
    // outer length ends and neither read nor reject what follows.
    for (const bytes& header : {h, concat({h, {0xC2, 0x01, 0x25}})}) {
        parsed_header record;
        // Fields whose element is absent keep their reset value, as data_mode does below, so the
        // record has to be reset before each parse.
        reset_parsed_header(&record);
        ASSERT_EQ(parse_enrolment_header(header.data(), static_cast<std::uint32_t>(header.size()), &record), QV_OK);
        EXPECT_EQ(record.header_version, 3);
        EXPECT_EQ(record.tile_count, 8);
        for (int t = 0; t < 8; ++t) {
            EXPECT_EQ(record.tile_x[t], fields.tile_column_offset[t]) << t;
            EXPECT_EQ(record.tile_y[t], fields.tile_row_offset[t]) << t;
        }
        EXPECT_EQ(record.tile_x[8], 0);
        EXPECT_EQ(record.tile_height, 24);
        EXPECT_EQ(record.tile_width, 24);
        EXPECT_EQ(record.window_rows, 30);
        EXPECT_EQ(record.window_columns, 32);
        EXPECT_EQ(bytes(record.reference_tile, record.reference_tile + TILE_BYTES), centre_tile_of(fields));
        EXPECT_EQ(record.pair_cells, 256);
        EXPECT_EQ(record.pair_format, 5);
        EXPECT_EQ(record.data_mode, DATA_MODE_UNSET);
    }
}

TEST(ParseEnrolmentHeader, ReadsOptionalElementsAndRefusesMalformedOnes) {
    const bytes written = write_header(sample_header());
    const bytes tiles(written.begin() + 3, written.begin() + 109);  // 00 68 and its 104 bytes
    // The one-byte length also counts the version, so inner may hold at most 126 bytes; the
    // longest here has 113.
    const auto version3 = [](const bytes& inner) {
        return concat({{0xC5, static_cast<std::uint8_t>(inner.size() + 1), 0x03}, inner});
    };
    // The expected fields apply to refused headers too: elements are stored as they are read, so
    // an error in the third one leaves the tiles and pair values of the first two in the record.
    struct parse_case {
        const char* what;
        bytes header;
        result expected;
        std::int32_t tile_count, pair_cells, pair_format, data_mode, grid_rows, grid_columns;
    };
    // In a pair element the first byte is the size code. With two bytes the second is the format,
    // so 02 07 gives 1024 cells and format 7, but the three bytes 00 07 07 keep format 5. A third
    // element with another tag or only two bytes is an error, while one whose length runs past the
    // end is passed over with QV_OK.
    const parse_case cases[] = {
        {"no elements", {0xC5, 0x01, 0x03}, QV_ERR_BAD_ARGUMENT, 0, 0, 0, -999, 0, 0},
        {"pairs only", {0xC5, 0x04, 0x03, 0x01, 0x01, 0x01}, QV_OK, 0, 576, 5, -999, 0, 0},
        {"pair format", {0xC5, 0x05, 0x03, 0x01, 0x02, 0x02, 0x07}, QV_OK, 0, 1024, 7, -999, 0, 0},
        {"longer pair element", {0xC5, 0x06, 0x03, 0x01, 0x03, 0x00, 0x07, 0x07}, QV_OK, 0, 256, 5, -999, 0, 0},
        {"parameters", version3(concat({tiles, {0x01, 0x00, 0x02, 0x03, 0x00, 0x0F, 0x0A}})), QV_OK, 8, 256, 5, 0, 15, 10},
        {"tiles only", version3(tiles), QV_OK, 8, 0, 0, -999, 0, 0},
        {"short parameters", version3(concat({tiles, {0x01, 0x00, 0x02, 0x02, 0x00, 0x0F}})), QV_ERR_MALFORMED, 8, 256, 5, -999, 0, 0},
        {"third element other tag", version3(concat({tiles, {0x01, 0x00, 0x03, 0x03, 0x00, 0x0F, 0x0A}})), QV_ERR_MALFORMED, 8, 256, 5, -999, 0, 0},
        {"third element cut", version3(concat({tiles, {0x01, 0x00, 0x02, 0x05, 0x00}})), QV_OK, 8, 256, 5, -999, 0, 0},
        {"pair element other tag", version3(concat({tiles, {0x03, 0x00}})), QV_ERR_MALFORMED, 8, 0, 0, -999, 0, 0},
        {"unknown pair size", {0xC5, 0x04, 0x03, 0x01, 0x01, 0x03}, QV_ERR_MALFORMED, 0, 0, 0, -999, 0, 0},
        {"short tile element", version3(concat({{0x00, 0x67}, bytes(103, 0)})), QV_ERR_MALFORMED, 0, 0, 0, -999, 0, 0},
        {"other outer tag", {0xC6, 0x04, 0x03, 0x01, 0x01, 0x01}, QV_ERR_BAD_ARGUMENT, 0, 0, 0, -999, 0, 0},
        {"version 2", {0xC5, 0x03, 0x02, 0x01, 0x00}, QV_ERR_UNSUPPORTED, 0, 0, 0, -999, 0, 0},
        {"version 4", {0xC5, 0x03, 0x04, 0x01, 0x00}, QV_ERR_UNSUPPORTED, 0, 0, 0, -999, 0, 0},
        {"empty value", {0xC5, 0x00}, QV_ERR_MALFORMED, 0, 0, 0, -999, 0, 0},
        {"cut outer element", {0xC5, 0x6D, 0x03, 0x01, 0x00}, QV_ERR_MALFORMED, 0, 0, 0, -999, 0, 0},
        {"empty", {}, QV_ERR_BAD_ARGUMENT, 0, 0, 0, -999, 0, 0},
        {"old layout too short", concat({{0xC5, 97, 0x01}, bytes(96, 0)}), QV_ERR_MALFORMED, 0, 0, 0, -999, 0, 0},
    };
    for (const parse_case& c : cases) {
        parsed_header record;
        reset_parsed_header(&record);
        // An exact-size copy: the sanitizer sees any read beyond the header.
        std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[c.header.size() + 1]);
        // data() of an empty vector may be null, which memcpy must not be given even for zero
        // bytes.
        if (!c.header.empty()) std::memcpy(copy.get(), c.header.data(), c.header.size());
        EXPECT_EQ(parse_enrolment_header(copy.get(), static_cast<std::uint32_t>(c.header.size()), &record), c.expected)
            << c.what;
        EXPECT_EQ(record.tile_count, c.tile_count) << c.what;
        EXPECT_EQ(record.pair_cells, c.pair_cells) << c.what;
        EXPECT_EQ(record.pair_format, c.pair_format) << c.what;
        EXPECT_EQ(record.data_mode, c.data_mode) << c.what;
        EXPECT_EQ(record.grid_rows, c.grid_rows) << c.what;
        EXPECT_EQ(record.grid_columns, c.grid_columns) << c.what;
    }
    parsed_header record;
    reset_parsed_header(&record);
    EXPECT_EQ(parse_enrolment_header(nullptr, 5, &record), QV_ERR_BAD_ARGUMENT);
}

// The 98 bytes of value are the version, one further byte, 24 bytes for six offset pairs and the
// 72-byte tile. Versions 0 and 1 share this layout.
TEST(ParseEnrolmentHeader, OlderLayoutsCarrySixTilesAndTheScrambledTile) {
    bytes tile(TILE_BYTES);
    for (std::uint32_t i = 0; i < TILE_BYTES; ++i) tile[i] = static_cast<std::uint8_t>(200 - i);
    const bytes entries = {0x00, 0x30, 0xFF, 0xD0, 0xFF, 0xD0, 0x00, 0x00, 0x00, 0x01, 0x80, 0x00,
                           0x7F, 0xFF, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x30};
    // The pairs include both ends of the 16-bit range: 80 00 must become -32768 and not 32768, so
    // the parser has to extend the sign.
    const std::int32_t xs[6] = {48, -48, 1, 32767, 0, -1};
    const std::int32_t ys[6] = {-48, 0, -32768, 2, 0, 48};
    for (const std::uint8_t version : {std::uint8_t{0}, std::uint8_t{1}}) {
        // The nonzero byte after the version would show up in tile_x[0] if the parser began the
        // offsets one byte early.
        const bytes header = concat({{0xC5, 98, version, 0xEE}, entries, scrambled(tile)});
        parsed_header record;
        reset_parsed_header(&record);
        ASSERT_EQ(parse_enrolment_header(header.data(), static_cast<std::uint32_t>(header.size()), &record), QV_OK);
        EXPECT_EQ(record.header_version, version);
        EXPECT_EQ(record.tile_count, 6);
        for (int t = 0; t < 6; ++t) {
            EXPECT_EQ(record.tile_x[t], xs[t]) << t;
            EXPECT_EQ(record.tile_y[t], ys[t]) << t;
        }
        EXPECT_EQ(record.window_rows, 30);
        EXPECT_EQ(bytes(record.reference_tile, record.reference_tile + TILE_BYTES), tile);
        // This layout has no pair element, so the count stays at zero.
        EXPECT_EQ(record.pair_cells, 0);
    }
}
