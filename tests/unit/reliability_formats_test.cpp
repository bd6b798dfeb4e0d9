// The byte strings exchanged with the card: every header, template and
// verification data the library writes parses back with its own readers,
// and no single corrupted byte makes a reader or comparison leave its
// buffers (exact-size heap copies, so ASan sees the first byte past them)
// or give an undocumented code.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "format/enrolment_header.h"
#include "enrol/ridge_tiles.h"
#include "format/tile_scramble.h"
#include "format/tlv.h"
#include "reliability_calls.h"
#include "validate/orientation_comparison.h"
#include "validate/tile_comparison.h"

namespace {

using namespace qv_reliability;

// The strings the library writes for one finger are built once by strings() and shared by two
// tests. The first walks them with find_tlv_element, parse_enrolment_header and the compare
// functions and checks layout, lengths and scores. The second sends altered versions of the same
// strings through corrupt_every_byte, which judges result code and score against the codes listed
// for that reader. heap_copy sits between a string and its reader, so that the block handed over
// ends exactly where the string does.
struct heap_copy {
    explicit heap_copy(const bytes& b) : size(static_cast<std::uint32_t>(b.size())), data(new std::uint8_t[b.size()]) {
        std::memcpy(data.get(), b.data(), b.size());
    }
    std::uint32_t size;
    std::unique_ptr<std::uint8_t[]> data;
};

// A score of 1 to 50 is rejected, and so is -1. Tests preset the score to -1, so a call that
// succeeds without writing it fails this check.
bool valid_score(std::int32_t score) { return score == 0 || (score >= 51 && score <= 100); }

struct element {
    std::uint32_t tag = 0, length = 0;
    const std::uint8_t* value = nullptr;
};

// Fetches element n, counted from zero, of the size bytes at p. It uses EXPECT because a gtest
// ASSERT cannot stand in a function that returns a value; a failed lookup is therefore recorded
// and the test goes on with what the reader left in e.
element tlv_element(const std::uint8_t* p, std::uint32_t size, std::uint32_t n) {
    element e;
    EXPECT_EQ(qv::find_tlv_element(p, size, n, &e.tag, &e.length, &e.value), QV_OK) << "element " << n;
    return e;
}

// The strings of both paths, from two impressions of one finger.
struct card_strings {
    // Three groups: the tile path, the orientation path and the older raw layout. Within a group
    // the verification data comes from the second impression and the template goes back to the
    // first, so comparisons are between two different images.
    bytes header, moc_template, tile_data;
    bytes orientation_data, orientation_moc;
    bytes raw_header, raw_template, raw_data;
};

// The static is filled on the first call and reused by both tests. A failed enrolment inside the
// lambda only records a failure, which is why the tests assert sizes or non-empty strings before
// they index into them.
const card_strings& strings() {
    static const card_strings s = [] {
        card_strings c;
        // Finger position 2 is what makes the header end in C2 01 29, which the parsing test
        // expects.
        const enrolment e = enrol(first_impression(), false, 2);
        EXPECT_EQ(e.result, QV_OK);
        c.header = e.header;
        c.moc_template = e.moc_template;
        c.tile_data = verify(second_impression(), c.header).data;
        c.orientation_data = verify(second_impression(), orientation_header()).data;
        c.orientation_moc = orientation_template(verify(first_impression(), orientation_header()).data);
        // The raw strings are derived from the tile strings, so header and template must be filled
        // first. The raw data is in turn made against raw_header, not against the header it came
        // from.
        c.raw_header = qv_test::older_layout_header(c.header);
        c.raw_template = qv_test::raw_template_of(c.moc_template, 3, 400);
        c.raw_data = verify(second_impression(), c.raw_header).data;
        return c;
    }();
    return s;
}

TEST(ReliabilityFormats, EveryWrittenStringParsesBackWithTheLibrarysReaders) {
    const card_strings& s = strings();

    // Header: C5, version 3, eight tile offsets, the reference tile, 256 pair
    // cells, then the C2 01 29 trailer of finger position 2.
    ASSERT_EQ(s.header.size(), 114u);
    EXPECT_EQ(bytes(s.header.end() - 3, s.header.end()), (bytes{0xC2, 0x01, 0x29}));
    qv::parsed_header parsed;
    qv::reset_parsed_header(&parsed);
    const heap_copy header(s.header);
    ASSERT_EQ(qv::parse_enrolment_header(header.data.get(), header.size, &parsed), QV_OK);
    EXPECT_EQ(parsed.header_version, 3);
    EXPECT_EQ(parsed.tile_count, 8);
    EXPECT_EQ(parsed.pair_cells, 256);
    EXPECT_EQ(parsed.pair_format, 5);
    // A tile header leaves the data mode as it was reset, whereas orientation_header() sets a mode
    // of 0.
    EXPECT_EQ(parsed.data_mode, qv::DATA_MODE_UNSET);
    std::uint8_t unscrambled[72];
    // The stored tile takes bytes 37 to 108, within the 114 bytes asserted above. It is copied
    // because scramble_tile works in place and the shared strings are const.
    std::memcpy(unscrambled, &s.header[37], 72);
    // Running scramble_tile over the stored bytes has to give the tile the parser returned, so the
    // same function serves to undo the scrambling.
    qv::scramble_tile(unscrambled, 72);
    EXPECT_EQ(std::memcmp(unscrambled, parsed.reference_tile, 72), 0);

    // Template: C6 around 03, the rate, then elements 00 (576 bytes), 01
    // (optional) and 02 (3 bytes).
    const heap_copy moc(s.moc_template);
    const element outer = tlv_element(moc.data.get(), moc.size, 0);
    EXPECT_EQ(outer.tag, 0xC6u);
    // Four bytes of tag and length come before the C6 value, and nothing may follow it.
    EXPECT_EQ(outer.length + 4, moc.size);
    ASSERT_EQ(outer.value[0], 0x03);
    // The offset of 5 skips the 03 byte and the four bytes of the rate; the length shrinks by the
    // same 5 so that the reader stays inside C6.
    const element tiles = tlv_element(outer.value + 5, outer.length - 5, 0);
    EXPECT_EQ(tiles.tag, 0x00u);
    EXPECT_EQ(tiles.length, 576u);
    // Without the optional element the size is 594: 4 for the C6 tag and length, 5 for 03 and the
    // rate, 4 + 576 for element 00 and 2 + 3 for element 02. A larger template holds element 01 as
    // well, which moves element 02 from index 1 to index 2.
    const element last = tlv_element(outer.value + 5, outer.length - 5, moc.size > 594 ? 2 : 1);
    EXPECT_EQ(last.tag, 0x02u);
    EXPECT_EQ(last.length, 3u);

    // Tile data: C7 around 03, 00 (eight 120-byte windows), 01 (pairs).
    ASSERT_FALSE(s.tile_data.empty());
    const heap_copy data(s.tile_data);
    const element data_outer = tlv_element(data.data.get(), data.size, 0);
    EXPECT_EQ(data_outer.tag, 0xC7u);
    EXPECT_EQ(data_outer.value[0], 0x03);
    const element windows = tlv_element(data_outer.value + 1, data_outer.length - 1, 0);
    EXPECT_EQ(windows.tag, 0x00u);
    EXPECT_EQ(windows.length, 960u);
    std::int32_t score = -1;
    EXPECT_EQ(qv::compare_tile_template(moc.data.get(), moc.size, data.data.get(), data.size, &score), QV_OK);
    // The tile path must give a real match here, while the orientation and raw comparisons below
    // also accept a score of 0.
    EXPECT_GE(score, 51) << "two impressions of one finger";

    // Orientation data: C7 around 03, then 01, 03 and 04 in this order.
    ASSERT_FALSE(s.orientation_data.empty());
    const heap_copy orientation(s.orientation_data);
    const element o_outer = tlv_element(orientation.data.get(), orientation.size, 0);
    EXPECT_EQ(o_outer.tag, 0xC7u);
    const std::uint32_t tags[] = {0x01, 0x03, 0x04};
    // Elements are fetched by index and not searched by tag, so a change in their order fails
    // here.
    for (std::uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(tlv_element(o_outer.value + 1, o_outer.length - 1, i).tag, tags[i]);
    const heap_copy o_moc(s.orientation_moc);
    score = -1;
    EXPECT_EQ(qv::compare_orientation_template(o_moc.data.get(), o_moc.size, orientation.data.get(), orientation.size, &score),
              QV_OK);
    EXPECT_TRUE(valid_score(score)) << score;

    // Older header layout: raw form of exactly six windows.
    ASSERT_EQ(s.raw_data.size(), 720u);
    const heap_copy raw_moc(s.raw_template), raw_data(s.raw_data);
    score = -1;
    EXPECT_EQ(qv::compare_raw_template(raw_moc.data.get(), raw_moc.size, raw_data.data.get(), raw_data.size, &score), QV_OK);
    EXPECT_TRUE(valid_score(score)) << score;
}

// One string corrupted at every position with a few values, the other
// intact; `compare` runs the reader on exact-size copies and returns its
// code and score (-1 for none).
using comparison = std::function<std::int32_t(const heap_copy& corrupted, std::int32_t* score)>;

// Makes four runs per byte, so a 114-byte header costs 456 calls. Faults are collected in one
// string and reported at the end, which shows every bad position in a single run.
void corrupt_every_byte(const char* name, const bytes& original, const comparison& compare,
                        std::initializer_list<std::int32_t> documented) {
    std::string faults;
    for (std::size_t position = 0; position < original.size(); ++position) {
        const std::uint8_t b = original[position];
        // One of the values can equal the original byte: for b = FF they are 00, FF, FE and 7F,
        // and the second changes nothing. The documented codes must therefore include QV_OK.
        for (const std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0xFF}, static_cast<std::uint8_t>(b ^ 0x01),
                                         static_cast<std::uint8_t>(b ^ 0x80)}) {
            bytes changed = original;
            changed[position] = value;
            // A new block for each value keeps the end of the allocation at the end of the string
            // and carries nothing over from the run before.
            const heap_copy copy(changed);
            std::int32_t score = -1;
            const std::int32_t r = compare(copy, &score);
            bool known = false;
            for (const std::int32_t code : documented) known = known || code == r;
            // A score still at -1 was not written and is accepted with any documented code; a
            // written score must be valid whatever the code.
            if (!known || (score != -1 && !valid_score(score)))
                faults += "\n  byte " + std::to_string(position) + " = " + std::to_string(value) + ": result " +
                          std::to_string(r) + ", score " + std::to_string(score);
        }
    }
    EXPECT_TRUE(faults.empty()) << name << ":" << faults;
}

TEST(ReliabilityFormats, OneCorruptByteStaysInsideTheBuffersAndGivesADocumentedCode) {
    const card_strings& s = strings();
    ASSERT_FALSE(s.tile_data.empty());
    ASSERT_FALSE(s.orientation_data.empty());
    ASSERT_EQ(s.raw_data.size(), 720u);
    // These intact copies are the other side of each comparison, and the lambdas below hold them
    // by reference.
    const heap_copy moc(s.moc_template), data(s.tile_data), o_moc(s.orientation_moc), o_data(s.orientation_data),
        raw_moc(s.raw_template), raw_data(s.raw_data);
    // An initializer_list does not own its elements. The array lives as long as this named
    // variable, so the list must not be returned from a helper or stored beyond this scope.
    const std::initializer_list<std::int32_t> tile_codes = {QV_OK, QV_ERR_WRONG_SIZE, QV_ERR_NO_DATA,
                                                            QV_ERR_WRONG_PREFIX, QV_ERR_BAD_ARGUMENT};
    const std::initializer_list<std::int32_t> orientation_codes = {QV_OK, QV_ERR_NO_DATA, QV_ERR_MALFORMED,
                                                                   QV_ERR_UNSUPPORTED, QV_ERR_BAD_ARGUMENT};

    corrupt_every_byte("tile template", s.moc_template, [&](const heap_copy& c, std::int32_t* score) {
        return qv::compare_tile_template(c.data.get(), c.size, data.data.get(), data.size, score);
    }, tile_codes);
    corrupt_every_byte("tile verification data", s.tile_data, [&](const heap_copy& c, std::int32_t* score) {
        return qv::compare_tile_template(moc.data.get(), moc.size, c.data.get(), c.size, score);
    }, tile_codes);
    corrupt_every_byte("raw template", s.raw_template, [&](const heap_copy& c, std::int32_t* score) {
        return qv::compare_raw_template(c.data.get(), c.size, raw_data.data.get(), raw_data.size, score);
    }, tile_codes);
    corrupt_every_byte("raw verification data", s.raw_data, [&](const heap_copy& c, std::int32_t* score) {
        return qv::compare_raw_template(raw_moc.data.get(), raw_moc.size, c.data.get(), c.size, score);
    }, tile_codes);
    corrupt_every_byte("orientation template", s.orientation_moc, [&](const heap_copy& c, std::int32_t* score) {
        return qv::compare_orientation_template(c.data.get(), c.size, o_data.data.get(), o_data.size, score);
    }, orientation_codes);
    corrupt_every_byte("orientation verification data", s.orientation_data, [&](const heap_copy& c, std::int32_t* score) {
        return qv::compare_orientation_template(o_moc.data.get(), o_moc.size, c.data.get(), c.size, score);
    }, orientation_codes);
    for (const bytes* header : {&s.header, &s.raw_header}) {
        // The reader gives no score, so it stays at -1 and only the code is judged. The parsed
        // header is created and reset in each run, so that no field survives from the previous
        // corruption.
        corrupt_every_byte("enrolment header", *header, [](const heap_copy& c, std::int32_t*) {
            qv::parsed_header parsed;
            qv::reset_parsed_header(&parsed);
            return qv::parse_enrolment_header(c.data.get(), c.size, &parsed);
        }, {QV_OK, QV_ERR_MALFORMED, QV_ERR_UNSUPPORTED, QV_ERR_BAD_ARGUMENT});
    }
}

}  // namespace
