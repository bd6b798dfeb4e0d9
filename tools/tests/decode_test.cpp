// decode on the byte strings of every kind: the library's own output, the
// exact layouts of the format descriptions, and cut or damaged copies,
// which must be refused with the reader's code and never read beyond the
// file.
#include <gtest/gtest.h>

#include <random>

#include "decode.h"
#include "qvmoc.h"
#include "synthetic_finger.h"

using namespace qvtool;

namespace {

using bytes = std::vector<std::uint8_t>;

// Walks the dotted path one name at a time: "pair_table.cells" finds pair_table, then cells inside
// it. At the last name dot is npos, so the substr takes all that is left and the loop returns. A
// missing name throws, which fails the test with the full path instead of following a null
// pointer. The result is a reference, so callers keep the report in a local or use the result
// within the same expression.
const report& field(const report& r, const std::string& path) {
    const report* at = &r;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = path.find('.', start);
        at = at->find(path.substr(start, dot - start));
        if (at == nullptr) throw std::runtime_error("no field " + path);
        if (dot == std::string::npos) return *at;
        start = dot + 1;
    }
}

std::int64_t number(const report& r, const std::string& path) { return field(r, path).integer(); }

// Gives accepted and refused input one common result, so a single EXPECT_EQ covers both. Only
// decode_error is caught; an exception of another type passes through and fails the test.
int refusal_code(const bytes& b, byte_kind kind = byte_kind::automatic) {
    try {
        decode_bytes(b, kind, true, true);
    } catch (const decode_error& e) {
        return e.code;
    }
    return QV_OK;
}

bytes repeat(std::uint8_t v, std::size_t n) { return bytes(n, v); }
bytes join(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One enrolment and one verification of a synthetic finger, made once.
struct library_output {
    bytes header, moc_template, data;
};

// The static local runs the lambda on the first call only, and later calls share the same bytes,
// so tests that damage them must work on a copy. If either library call fails, all three vectors
// stay empty.
const library_output& enrolled() {
    static const library_output out = [] {
        library_output o;
        const gray_image image = make_synthetic_finger({});
        const fingerprint_image record{300, 360, 500, 500, 0, 0, 1, image.pixels.data()};
        std::uint8_t *h = nullptr, *t = nullptr, *d = nullptr;
        std::int32_t hn = 0, tn = 0, dn = 0;
        // The order matters: the verification data is made with the header h that the first call
        // fills in, and && skips the second call when the first has failed.
        if (qv_image_to_moc_template(&record, 21474, FORMAT_MOC_TILES, &h, &hn, &t, &tn, nullptr) == QV_OK &&
            qv_image_to_verification_data(&record, h, hn, &d, &dn) == QV_OK) {
            o.header.assign(h, h + hn);
            o.moc_template.assign(t, t + tn);
            o.data.assign(d, d + dn);
        }
        // The vectors hold their own copies by now, so the library's three buffers can be given
        // back.
        qv_free_template(h);
        qv_free_template(t);
        qv_free_template(d);
        return o;
    }();
    return out;
}

}  // namespace

TEST(DecodeHeader, TheLibrarysHeaderWithItsTrailer) {
    const bytes& header = enrolled().header;
    // 114 bytes are the outer element, 2 bytes of tag and length plus 109 of value, followed by a
    // 3-byte trailer that starts at 111.
    ASSERT_EQ(header.size(), 114u);
    const report r = decode_bytes(header, byte_kind::automatic, false, true);
    EXPECT_EQ(field(r, "kind").text(), "enrolment header");
    EXPECT_EQ(number(r, "version"), 3);
    EXPECT_EQ(number(r, "tile_count"), 8);
    const int expected[8][2] = {{0, 48}, {0, -48}, {48, 0}, {-48, 0}, {-48, 48}, {48, 48}, {48, -48}, {-48, -48}};
    const auto& offsets = field(r, "tile_offsets").items();
    ASSERT_EQ(offsets.size(), 8u);
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(number(offsets[t], "column"), expected[t][0]) << t;
        EXPECT_EQ(number(offsets[t], "row"), expected[t][1]) << t;
    }
    EXPECT_EQ(number(r, "pair_table.cells"), 256);
    EXPECT_EQ(number(r, "pair_table.format"), 5);
    EXPECT_EQ(field(r, "biometric_subtype.finger").text(), "right thumb");
    EXPECT_EQ(field(r, "reference_tile").items().size(), 24u);
    // The table of elements: outer C5 at 0 (value at 2) with 00 at 3 and 01 at 109, then C2 at 111.
    const auto& elements = field(r, "elements").items();
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(field(elements[0], "tag").text(), "0xC5");
    EXPECT_EQ(number(elements[0], "length"), 109);
    const auto& inner = field(elements[0], "inner").items();
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_EQ(number(inner[1], "offset"), 109);
    EXPECT_EQ(number(elements[1], "offset"), 111);
}

TEST(DecodeHeader, LayoutsAndRefusalsOfTheParser) {
    struct header_case {
        bytes input;
        int code;          // expected refusal, or 0
        int pair_cells;    // when accepted
        int pair_format;
    };
    // The first row reads as C5, 4 value bytes, version 3, then element 01 holding size code 1:
    // 576 cells, with format 5 when no further byte is given. In the second row element 01 holds
    // two bytes, size code 2 for 1024 cells and an explicit format 7.
    const header_case cases[] = {
        {{0xC5, 0x04, 0x03, 0x01, 0x01, 0x01}, QV_OK, 576, 5},
        {{0xC5, 0x05, 0x03, 0x01, 0x02, 0x02, 0x07}, QV_OK, 1024, 7},
        {{0xC5, 0x01, 0x03}, QV_ERR_BAD_ARGUMENT, 0, 0},            // no inner element
        {{0xC5, 0x02, 0x02, 0x00}, QV_ERR_UNSUPPORTED, 0, 0},       // version 2
        {{0xC5, 0x00}, QV_ERR_MALFORMED, 0, 0},                     // empty value
        {{0xC5, 0x84, 0x00, 0x00, 0x00, 0x01}, QV_ERR_MALFORMED, 0, 0},
        {{0xC5, 0x05, 0x01, 0x02}, QV_ERR_MALFORMED, 0, 0},         // value past the end
        {{0xC5, 0x03, 0x03, 0x01, 0x01, 0x07}, QV_ERR_MALFORMED, 0, 0},  // unknown size code
    };
    for (const header_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.input));
        // Fatal on purpose: the decode further down has no try block, so it may only be reached
        // with input that has just been accepted.
        ASSERT_EQ(refusal_code(c.input), c.code);
        if (c.code != QV_OK) continue;
        const report r = decode_bytes(c.input, byte_kind::automatic, false, true);
        // The accepted rows carry no element 00, so there are no tiles to count.
        EXPECT_EQ(number(r, "tile_count"), 0);
        EXPECT_EQ(number(r, "pair_table.cells"), c.pair_cells);
        EXPECT_EQ(number(r, "pair_table.format"), c.pair_format);
    }
    // A template handed in as a header: the parser's tag check.
    EXPECT_EQ(refusal_code(enrolled().moc_template, byte_kind::header), QV_ERR_BAD_ARGUMENT);
}

TEST(DecodeHeader, ParameterElementSelectsTheBranch) {
    bytes header = enrolled().header;
    // Drops the trailer, so that the new element can follow the last inner element directly and
    // become part of the outer value.
    header.resize(111);
    // The outer length grows from 109 to 114 (0x72) for the five bytes added. In the new element,
    // 00 is the data mode, 0x0F gives 15 rows and 0x0A gives 10 columns.
    const bytes with_parameters = join({{0xC5, 0x72}, bytes(header.begin() + 2, header.end()), {0x02, 0x03, 0x00, 0x0F, 0x0A}});
    const report r = decode_bytes(with_parameters, byte_kind::automatic, false, true);
    EXPECT_EQ(number(r, "parameters.data_mode"), 0);
    EXPECT_EQ(field(r, "parameters.branch").text(), "orientation");
    EXPECT_EQ(number(r, "parameters.grid_rows"), 15);
    EXPECT_EQ(number(r, "parameters.grid_columns"), 10);
    // Shortens the parameter element from three bytes to two and corrects both lengths to match:
    // the outer one to 113 (0x71) and the element's own, at 112, to 2. The bytes are therefore
    // complete, and the refusal is for the size of the element, not for a cut.
    bytes short_parameters = with_parameters;
    short_parameters[1] = 0x71;
    short_parameters[112] = 0x02;
    short_parameters.pop_back();
    EXPECT_EQ(refusal_code(short_parameters), QV_ERR_MALFORMED);
}

TEST(DecodeTemplate, TheLibrarysTemplateNamesItsLevel) {
    const report r = decode_bytes(enrolled().moc_template, byte_kind::automatic, true, true);
    EXPECT_EQ(field(r, "form").text(), "tile template");
    // The value given at enrolment must come back unchanged. 21474 is 0x53E2, the same 00 00 53 E2
    // that the hand-made templates in the tests below carry after their version byte.
    EXPECT_EQ(number(r, "stored_far_value"), 21474);
    EXPECT_EQ(number(r, "parameters.match_threshold"), 55);
    EXPECT_EQ(field(r, "security_level.rate").text(), "1e-5");
    EXPECT_EQ(field(r, "security_level.code").text(), "0x10033");
    EXPECT_EQ(number(r, "tiles.count"), 8);
    EXPECT_EQ(field(r, "tiles.pictures.below").items().size(), 24u);
    EXPECT_EQ(number(r, "pair_table.cells"), 256);
}

TEST(DecodeTemplate, PairTableRunsBecomeTheGrid) {
    // Two minutiae 30 pixels apart: cell (8, 8) holds 30, all else empty.
    const bytes pairs = join({repeat(9, 15), {1, 30}, repeat(9, 13), {2}});
    // Cell (8, 8) is number 8 * 16 + 8 = 136. Fifteen runs of 9 and one of 1 leave cells 0 to 135
    // empty, the byte 30 is the value of cell 136, and 13 runs of 9 and one of 2 cover the last
    // 119, 256 in all. The 3 added to the outer length counts the version byte and the tag and
    // length of element 01.
    const bytes data = join({{0xC7, static_cast<std::uint8_t>(pairs.size() + 3), 0x03, 0x01, static_cast<std::uint8_t>(pairs.size())}, pairs});
    const report r = decode_bytes(data, byte_kind::automatic, false, true);
    EXPECT_EQ(number(r, "pair_table.cells"), 256);
    EXPECT_EQ(number(r, "pair_table.filled_cells"), 1);
    const auto& grid = field(r, "pair_table.grid").items();
    ASSERT_EQ(grid.size(), 16u);
    EXPECT_EQ(grid[8].items()[8].integer(), 30);
    // The cell just before the filled one, which would hold the 30 if the runs were expanded one
    // cell short.
    EXPECT_EQ(grid[8].items()[7].integer(), 0);

    // The empty 16 x 16 table: 28 runs of 9 and one of 4, in a template.
    const bytes empty = join({repeat(9, 28), {4}});
    const bytes moc = join({{0xC6, 0x82, 0x02, 0x6D, 0x03, 0x00, 0x00, 0x53, 0xE2, 0x00, 0x82, 0x02, 0x40}, repeat(0xAA, 576),
                            {0x01, 0x1D}, empty, {0x02, 0x03, 0x01, 0x01, 0x37}});
    // The outer length 0x026D is 621: 1 version byte, 4 for the stored value, 4 + 576 for the
    // tiles, 2 + 29 for the pair table and 5 for the parameters. With tag and length that makes
    // 625. The 576 bytes are 8 tiles of 72, each 24 x 24 pixels at one bit.
    ASSERT_EQ(moc.size(), 625u);
    const report t = decode_bytes(moc, byte_kind::automatic, false, true);
    EXPECT_EQ(number(t, "pair_table.compressed_length"), 29);
    EXPECT_EQ(number(t, "pair_table.cells"), 256);
    EXPECT_EQ(number(t, "pair_table.filled_cells"), 0);
    EXPECT_EQ(field(t, "security_level.rate").text(), "1e-5");
}

TEST(DecodeVerificationData, EveryForm) {
    // Tile TLV form: eight windows and a 150-byte pair table, 1122 bytes.
    const bytes tiles = join({{0xC7, 0x82, 0x04, 0x5E, 0x03, 0x00, 0x82, 0x03, 0xC0}, repeat(0x55, 960), {0x01, 0x81, 0x96}, repeat(10, 150)});
    // The outer length 0x045E is 1118: 1 version byte, 4 + 960 for the windows and 3 + 150 for the
    // pair table. Each of the 8 windows takes 120 bytes, and its picture has 30 rows.
    ASSERT_EQ(tiles.size(), 1122u);
    const report t = decode_bytes(tiles, byte_kind::automatic, true, true);
    EXPECT_EQ(field(t, "form").text(), "tile TLV form");
    EXPECT_EQ(number(t, "windows.count"), 8);
    EXPECT_EQ(field(t, "windows.pictures").items()[0].items().size(), 30u);
    EXPECT_EQ(number(t, "pair_table.compressed_length"), 150);

    EXPECT_EQ(field(decode_bytes({0xC7, 0x01, 0x03}, byte_kind::automatic, false, true), "windows").text(), "none");

    // Bytes without any tag: 720 / 120 gives 6 windows, so the count follows from the size alone.
    const report raw = decode_bytes(repeat(0x0F, 720), byte_kind::automatic, false, true);
    EXPECT_EQ(field(raw, "form").text(), "raw tile form");
    EXPECT_EQ(number(raw, "windows.count"), 6);

    // After version 3 come an empty element 01, element 03 with the two angles 0x10 and 0xF0, and
    // element 04 with two bytes, 11 value bytes in all.
    const bytes orientation = {0xC7, 0x0B, 0x03, 0x01, 0x00, 0x03, 0x02, 0x10, 0xF0, 0x04, 0x02, 0x05, 0x00};
    const report o = decode_bytes(orientation, byte_kind::automatic, false, true);
    EXPECT_EQ(field(o, "form").text(), "orientation TLV form");
    EXPECT_EQ(number(o, "blocks"), 2);
    EXPECT_EQ(field(o, "angles").items()[1].integer(), 0xF0);
    // Exchanges only the tags 03 and 04. Both elements are two bytes long, so every length still
    // fits and the order of the tags is all that is wrong.
    bytes swapped = orientation;
    swapped[5] = 0x04, swapped[9] = 0x03;
    EXPECT_EQ(refusal_code(swapped), QV_ERR_MALFORMED);

    const report library = decode_bytes(enrolled().data, byte_kind::automatic, false, true);
    EXPECT_EQ(number(library, "windows.count"), 8);
}

TEST(DecodeTemplate, OrientationAndRawForms) {
    const bytes orientation = {0xC6, 0x14, 0x03, 0x00, 0x00, 0x53, 0xE2, 0x01, 0x00, 0x02, 0x05, 0x00, 0x01, 0x02,
                               0x03, 0x32, 0x03, 0x01, 0x40, 0x04, 0x01, 0x09};
    const report o = decode_bytes(orientation, byte_kind::automatic, false, true);
    EXPECT_EQ(field(o, "form").text(), "orientation template (no tiles)");
    EXPECT_EQ(number(o, "parameters.angle_weight"), 2);
    EXPECT_EQ(number(o, "parameters.threshold"), 50);

    // The raw form has no tags, so fields are found by position: byte 1 is the tile minimum, and
    // bytes 2 and 3 are the agreement threshold, high byte first, 0x01C5 = 453.
    bytes raw = repeat(0, 438);
    raw[1] = 5, raw[2] = 0x01, raw[3] = 0xC5;
    const report r = decode_bytes(raw, byte_kind::automatic, false, true);
    EXPECT_EQ(field(r, "kind").text(), "raw template");
    EXPECT_EQ(number(r, "minimum_matching_tiles"), 5);
    EXPECT_EQ(number(r, "agreement_threshold"), 453);
    raw.pop_back();
    EXPECT_EQ(refusal_code(raw, byte_kind::template_data), QV_ERR_WRONG_SIZE);
}

TEST(DecodeDamaged, EveryCutIsRefusedWithTheReadersCode) {
    bytes header = enrolled().header;
    const std::pair<const char*, bytes> kinds[] = {
        {"header", bytes(header.begin(), header.begin() + 111)}, {"template", enrolled().moc_template}, {"data", enrolled().data}};
    for (const auto& [name, whole] : kinds) {
        SCOPED_TRACE(name);
        // The whole input must be accepted first, otherwise the refusals of its cuts would prove
        // nothing. The header goes in as 111 bytes, without its trailer, because cuts inside the
        // trailer are accepted.
        ASSERT_EQ(refusal_code(whole), QV_OK);
        for (std::size_t n = 0; n < whole.size(); ++n) {
            const bytes cut(whole.begin(), whole.begin() + static_cast<long>(n));
            const int code = refusal_code(cut);
            // Empty: no data; shorter than the outer element: cut short.
            if (n == 0) EXPECT_EQ(code, QV_ERR_NO_DATA);
            else EXPECT_EQ(code, QV_ERR_MALFORMED) << "cut at " << n;
        }
    }
    // The trailer is outside the parser's element: a cut in it is accepted.
    const report r = decode_bytes(bytes(header.begin(), header.begin() + 113), byte_kind::automatic, false, true);
    EXPECT_NE(r.find("trailing"), nullptr);
}

TEST(DecodeDamaged, CorruptedBytesAreNamed) {
    bytes moc = enrolled().moc_template;
    // The outer length takes three bytes here (0x82 and two more), which puts the version at 4.
    // Each damage starts from a fresh copy, so only one byte is wrong at a time.
    moc[4] = 0x04;  // template version
    EXPECT_EQ(refusal_code(moc), QV_ERR_WRONG_PREFIX);
    moc = enrolled().moc_template;
    moc[0] = 0xC8;  // no known kind
    EXPECT_EQ(refusal_code(moc), QV_ERR_WRONG_PREFIX);
    moc = enrolled().moc_template;
    moc[11] = 0x03;  // tile element longer than the value
    EXPECT_EQ(refusal_code(moc), QV_ERR_MALFORMED);
    bytes header = enrolled().header;
    header[2] = 0x02;
    EXPECT_EQ(refusal_code(header), QV_ERR_UNSUPPORTED);
    bytes data = enrolled().data;
    // The form byte follows the outer length and the version, so its place depends on how the
    // length is written: 4 after 0x82 and two bytes, 3 after a length of two bytes.
    data[data[1] == 0x82 ? 4 : 3] = 0x05;  // form byte
    EXPECT_EQ(refusal_code(data), QV_ERR_WRONG_PREFIX);
}

TEST(DecodeDamaged, RandomBytesNeverCrash) {
    // The fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 random(7);
    const std::uint8_t starts[] = {0xC5, 0xC6, 0xC7, 0x00};
    for (int i = 0; i < 4000; ++i) {
        bytes b(random() % 140);
        // About one byte in four is forced into 0 to 9, the range of the element tags and short
        // lengths, so that more inputs get past the first checks.
        for (auto& v : b) v = static_cast<std::uint8_t>(random() % 4 == 0 ? random() % 10 : random());
        if (!b.empty()) b[0] = starts[random() % 4];
        if (b.size() > 1 && random() % 2) b[1] = static_cast<std::uint8_t>(b.size() - 2);  // plausible outer length
        try {
            // Nothing is asserted about the result: a report and a decode_error are both fine,
            // while any other exception or a crash fails the test.
            decode_bytes(b, byte_kind::automatic, true, i % 2 == 0);
        } catch (const decode_error&) {
        }
    }
}
