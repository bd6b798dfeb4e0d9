// The built `qvmoc` binary end to end: round trips on generated images
// (and on the public sample images when present), exit statuses, file
// modes, hex files, and the three feature formats read back independently.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <zlib.h>

#include "image_io.h"
#include "tool_test_support.h"

using tool_test::exists;
using tool_test::file_mode;
using tool_test::run_tool;
using tool_test::scratch_dir;

namespace {

// The first integer after "name": in JSON text, or -1.
long json_number(const std::string& json, const std::string& name) {
    // The name goes into the pattern as it is, so it must hold no regex special characters. The
    // match needs exactly one space after the colon and stops at the first non-digit, so a value
    // of 0.75 would be read as 0. A missing field and a stored -1 give the same result.
    const std::regex pattern("\"" + name + "\": (-?[0-9]+)");
    std::smatch m;
    return std::regex_search(json, m, pattern) ? std::stol(m[1]) : -1;
}

// Collects the matches in text order whatever object they sit in, so nesting is lost. Callers rely
// on that order: in the features output the crop window's "x" and "y" come before those of the
// minutiae and take index 0.
std::vector<long> json_numbers(const std::string& json, const std::string& name) {
    std::vector<long> out;
    const std::regex pattern("\"" + name + "\": (-?[0-9]+)");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), pattern); it != std::sregex_iterator(); ++it)
        out.push_back(std::stol((*it)[1]));
    return out;
}

// Zero in both fields means that the file was not readable as a PNG. An assertion on the expected
// size therefore also fails for a missing or broken picture.
struct png_size {
    std::uint32_t width = 0, height = 0;
};

// Width and height from the IHDR chunk, after checking the signature.
png_size read_png_size(const std::string& path) {
    const std::vector<std::uint8_t> b = tool_test::read_bytes(path);
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // 24 bytes reach just to the end of the height: 8 of signature, 4 of chunk length, the 4
    // letters "IHDR" at offset 12, then width at 16 and height at 20. The size test comes first so
    // that neither memcmp reads past a short file.
    if (b.size() < 24 || std::memcmp(b.data(), signature, 8) != 0 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return {};
    // The first byte is widened to unsigned before the shift by 24, since a value of 0x80 or more
    // would reach the sign bit of an int. The other three shifts fit in an int as they are.
    const auto be32 = [&](std::size_t i) { return std::uint32_t(b[i]) << 24 | b[i + 1] << 16 | b[i + 2] << 8 | b[i + 3]; };
    return {be32(16), be32(20)};
}

// An independent reader of the finger minutiae record (one finger view).
struct iso_minutia {
    // Coordinates are pixels from the top left corner. The angle is one byte, so a full turn is
    // 256 steps and 64 is a quarter turn.
    int type, x, y, angle, quality;
};
// Check valid before using anything else. A record refused for its first bytes or its length
// leaves the zeros, but one refused for its minutia count already has the header fields filled in.
struct iso_record {
    bool valid = false;
    int width = 0, height = 0, x_resolution = 0, views = 0, finger = 0, impression = 0, quality = 0;
    std::vector<iso_minutia> minutiae;
};

// Accepts a record only if its size fits exactly: 28 bytes before the first minutia, 6 for each
// minutia and 2 for the length of the extended data. With 40 minutiae that is 28 + 240 + 2 = 270
// bytes. A second view or trailing bytes would break the sum and leave valid false.
iso_record read_iso(const std::vector<std::uint8_t>& b) {
    iso_record r;
    const auto be16 = [&](std::size_t i) { return b[i] << 8 | b[i + 1]; };
    // The magic and version hold zero bytes, so memcmp with a fixed count of 8 is needed where a
    // string compare would stop at the first zero. The minimum of 30 is a record with no minutiae,
    // and it covers every fixed offset read below.
    if (b.size() < 30 || std::memcmp(b.data(), "FMR\0 20\0", 8) != 0) return r;
    const std::uint32_t length = std::uint32_t(b[8]) << 24 | b[9] << 16 | b[10] << 8 | b[11];
    // The length stated in the record has to equal the file's size, so both a truncated file and
    // one with bytes appended are refused here.
    if (length != b.size()) return r;
    r.width = be16(14);
    r.height = be16(16);
    r.x_resolution = be16(18);
    r.views = b[22];
    r.finger = b[24];
    // Only the low four bits are the impression type; the upper half of this byte is dropped.
    r.impression = b[25] & 15;
    r.quality = b[26];
    const int count = b[27];
    // The count comes from a single byte, so it is at most 255. This equality also guards the loop
    // below: after it, six bytes are known to exist for each minutia.
    if (b.size() != 28 + 6u * count + 2) return r;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* m = b.data() + 28 + 6 * i;
        // The type shares its byte with the top of x: the upper two bits are the type, the other
        // six and the next byte make a 14-bit x. Bytes 0x41 0x2C give type 1 and x = 0x012C = 300.
        // The top two bits in front of y are masked away.
        r.minutiae.push_back({m[0] >> 6, (m[0] & 0x3F) << 8 | m[1], (m[2] & 0x3F) << 8 | m[3], m[4], m[5]});
    }
    r.valid = be16(28 + 6 * count) == 0;  // no extended data
    return r;
}

// Two impressions of a generated finger and one of another, shared by the
// round-trip tests.  Impression 4 of finger 1 is one the library matches
// with its first even at 1 in 100 000 (as with real fingers, not every
// impression is).
class Tool : public ::testing::Test {
protected:
    // A failed ASSERT here is fatal for the test, and GoogleTest then skips its body. The tests
    // below can thus take the three images for granted.
    void SetUp() override {
        ASSERT_EQ(run_tool(dir, "synth --finger 1 -o a.pgm").status, 0);
        ASSERT_EQ(run_tool(dir, "synth --finger 1 --impression 4 -o b.pgm").status, 0);
        ASSERT_EQ(run_tool(dir, "synth --finger 9 -o other.pgm").status, 0);
    }
    // GoogleTest builds a new fixture object for every TEST_F, so each test starts with its own
    // directory and sees no files of another. Output names such as "a" or "x" can be reused freely
    // between tests.
    scratch_dir dir;
};

}  // namespace

TEST_F(Tool, EnrolVerifyValidateDecodeRoundTrip) {
    // The prefix "a" becomes two files, a.hdr and a.tpl, which the later steps read. Finger code 2
    // is stored in the header and comes back as "right index" in the last check of this test.
    const auto enrol = run_tool(dir, "enrol a.pgm --finger 2 --quality --level 1e-5 -o a");
    ASSERT_EQ(enrol.status, 0) << enrol.err;
    EXPECT_NE(enrol.out.find("header 114 bytes"), std::string::npos) << enrol.out;
    EXPECT_NE(enrol.out.find("level 1e-5 (threshold 55)"), std::string::npos) << enrol.out;
    // Enrolment files are biometric data, so they must be readable and writable by their owner
    // alone.
    for (const char* file : {"a.hdr", "a.tpl"}) EXPECT_EQ(file_mode(dir / file), 0600) << file;
    const auto tpl = tool_test::read_bytes(dir / "a.tpl");
    ASSERT_GE(tpl.size(), 594u);
    // The first byte tells the kinds of file apart: 0xC6 opens a template, 0xC7 the verification
    // data checked below, and 0xC5 a header, as the hex test shows.
    EXPECT_EQ(tpl[0], 0xC6);

    const auto verify = run_tool(dir, "verify b.pgm --header a.hdr -o b.vd");
    ASSERT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(file_mode(dir / "b.vd"), 0600);
    EXPECT_EQ(tool_test::read_bytes(dir / "b.vd")[0], 0xC7);

    // The flag is checked beside the score because the bound of 51 lies below the threshold of 55
    // that the enrolment printed; the bound alone would not show that the finger was accepted. If
    // the score were missing, json_number would give -1 and the check would fail.
    const auto same = run_tool(dir, "--json validate b.pgm --header a.hdr --template a.tpl");
    EXPECT_EQ(same.status, 0) << same.out << same.err;
    EXPECT_GE(json_number(same.out, "score"), 51);
    EXPECT_NE(same.out.find("\"match\": true"), std::string::npos);
    // A finger that does not match is an answer and not an error: it exits with 1 and its text
    // goes to standard output.
    const auto other = run_tool(dir, "validate other.pgm --header a.hdr --template a.tpl");
    EXPECT_EQ(other.status, 1) << other.out << other.err;
    EXPECT_NE(other.out.find("score 0, no match"), std::string::npos);

    const struct {
        const char* file;
        const char* kind;
    } kinds[] = {{"a.hdr", "enrolment header"}, {"a.tpl", "match-on-card template"}, {"b.vd", "verification data"}};
    for (const auto& k : kinds) {
        const auto decoded = run_tool(dir, std::string("--json decode ") + k.file);
        EXPECT_EQ(decoded.status, 0) << k.file << decoded.err;
        EXPECT_NE(decoded.out.find(std::string("\"kind\": \"") + k.kind + "\""), std::string::npos) << decoded.out;
    }
    EXPECT_NE(run_tool(dir, "decode a.hdr").out.find("right index"), std::string::npos);
}

// --level takes every spelling --far takes for the six levels.
TEST_F(Tool, LevelsInEverySpelling) {
    // Left is what the user types, right the spelling the tool prints back. 214748 is the integer
    // form of the rate, on the scale where 2147 stands for 1 in 1 000 000; about a hundred times
    // that is 1 in 10 000, hence 1e-4.
    const struct {
        const char* spelling;
        const char* level;
    } cases[] = {{"1e-2", "1e-2"}, {"0.01", "1e-2"},       {"1/100", "1e-2"},   {"1e-4", "1e-4"},
                 {"0.0001", "1e-4"}, {"1/10000", "1e-4"},  {"214748", "1e-4"},  {"1E-5", "1e-5"},
                 {"3e-6", "3e-6"}, {"1/300000", "3e-6"},   {"0.000001", "1e-6"}, {"1/1000000", "1e-6"}};
    for (const auto& c : cases) {
        const auto r = run_tool(dir, std::string("enrol a.pgm -o l --level ") + c.spelling);
        EXPECT_EQ(r.status, 0) << c.spelling << r.err;
        // The space after the level closes the word, so that a longer number beginning with the
        // same characters would not pass for it.
        EXPECT_NE(r.out.find(std::string("level ") + c.level + " "), std::string::npos) << c.spelling << r.out;
    }
}

TEST_F(Tool, HexFilesRoundTrip) {
    ASSERT_EQ(run_tool(dir, "--hex enrol a.pgm -o h").status, 0);
    const auto text = tool_test::read_bytes(dir / "h.hdr");
    // Three bytes as two hex digits each, with two spaces between them, make the eight characters
    // compared.
    EXPECT_EQ(std::string(text.begin(), text.begin() + 8), "C5 6D 03");
    EXPECT_EQ(file_mode(dir / "h.hdr"), 0600);
    // With --hex the header and the template are read as text, while the image b.pgm stays an
    // ordinary binary PGM. The flag concerns the library's data and leaves images alone.
    EXPECT_EQ(run_tool(dir, "--hex validate b.pgm --header h.hdr --template h.tpl").status, 0);
    EXPECT_EQ(run_tool(dir, "--hex decode h.tpl").status, 0);
    // Binary input taken as hex is refused, naming the file.
    ASSERT_EQ(run_tool(dir, "enrol a.pgm -o binary").status, 0);
    const auto refused = run_tool(dir, "--hex decode binary.hdr");
    EXPECT_EQ(refused.status, 3);
    EXPECT_NE(refused.err.find("binary.hdr: this is a binary file, not hex text"), std::string::npos) << refused.err;
    // Hex text read without --hex is named as such.
    const auto unflagged = run_tool(dir, "validate b.pgm --header h.hdr --template h.tpl");
    EXPECT_EQ(unflagged.status, 3);
    EXPECT_NE(unflagged.err.find("h.hdr: this is hex text; read it with --hex"), std::string::npos) << unflagged.err;
}

// The table fixes the meaning of the exit statuses, which scripts depend on: 0 done, 1 a negative
// answer such as no match or no finger, 2 wrong usage, 3 an input that cannot be read as what it
// should be, 4 an input or rate that is readable but not usable, 5 an output that cannot be
// written.
TEST_F(Tool, ExitStatusesAndMessages) {
    ASSERT_EQ(run_tool(dir, "enrol a.pgm -o a").status, 0);
    std::vector<std::uint8_t> cut = tool_test::read_bytes(dir / "a.hdr");
    // The outer element still states its full length, which now runs past the 50 bytes left. That
    // is why the expected messages speak of the element at offset 0. The template below is cut to
    // 100 bytes for the same effect.
    cut.resize(50);
    tool_test::write_bytes(dir / "cut.hdr", cut);
    std::vector<std::uint8_t> cut_template = tool_test::read_bytes(dir / "a.tpl");
    cut_template.resize(100);
    tool_test::write_bytes(dir / "cut.tpl", cut_template);
    // Bytes after the outer element that are no element: the comparison never reads them.
    std::vector<std::uint8_t> junk_after = tool_test::read_bytes(dir / "a.tpl");
    junk_after.insert(junk_after.end(), {0x00, 0x85, 0x01});
    tool_test::write_bytes(dir / "junk.tpl", junk_after);
    // 300 x 360 is large enough for every command, so the size checks pass and what remains to be
    // reported is the missing finger.
    tool_test::write_bytes(dir / "white.pgm", qvtool::encode_pgm({300, 360, std::vector<std::uint8_t>(300 * 360, 255), 0, 0}));
    // A header without any pixels: "P5 30000 9 255". The expected message is about the width, so
    // the size has to be judged before the absent pixels are noticed. 30000 x 9 is 270 000 pixels,
    // which the message rounds to 0 Mpixel.
    tool_test::write_bytes(dir / "huge.pgm", {'P', '5', ' ', '3', '0', '0', '0', '0', ' ', '9', ' ', '2', '5', '5', '\n'});
    ASSERT_EQ(run_tool(dir, "synth --size 100x100 -o small.pgm").status, 0);
    // The size lies between the limits: 150 x 150 is enough for a plain enrol (129 x 144) but too
    // small for verify (180 x 180) and for enrol with --quality (192 x 192). It shows that each
    // command applies its own minimum.
    ASSERT_EQ(run_tool(dir, "synth --size 150x150 -o medium.pgm").status, 0);
    // Smaller than any finger the generator draws: a gray square.
    tool_test::write_bytes(dir / "tiny.pgm", qvtool::encode_pgm({32, 32, std::vector<std::uint8_t>(32 * 32, 128), 0, 0}));
    const std::vector<std::uint8_t> pgm = tool_test::read_bytes(dir / "a.pgm");
    const qvtool::gray_image finger = qvtool::read_image(pgm.data(), pgm.size());
    std::vector<std::uint8_t> png = qvtool::encode_png_gray(finger.pixels.data(), finger.width, finger.height);
    // Taken before the byte below is flipped, so this file is short but otherwise intact, and the
    // two PNG cases fail for different reasons. The encoded picture must be longer than 3000 bytes
    // for the range to be valid.
    tool_test::write_bytes(dir / "cut.png", std::vector<std::uint8_t>(png.begin(), png.begin() + 3000));
    png[40] ^= 0xFF;  // inside the first image data chunk: its checksum fails
    tool_test::write_bytes(dir / "damaged.png", png);
    // Cases expected to fail write to names starting with x, w or nowhere, and the checks after
    // the loop look for just those names. A new failing case should use one of them or be added to
    // that list. tiny.pgm meets validate's width of 32 exactly and fails on the height, 32 against
    // 36.
    const struct {
        const char* arguments;
        int status;
        const char* message;  // in stderr (or stdout for status 1)
    } cases[] = {
        // Images the library cannot use, in words.
        {"enrol small.pgm -o x", 4, "small.pgm: the image is 100 x 100 pixels, smaller than the 129 x 144 that enrol needs"},
        {"enrol medium.pgm --quality -o x", 4, "medium.pgm: the image is 150 x 150 pixels, smaller than the 192 x 192 that enrol with --quality"},
        {"verify medium.pgm --header a.hdr -o x.vd", 4, "medium.pgm: the image is 150 x 150 pixels, smaller than the 180 x 180 that verify needs"},
        {"validate tiny.pgm --header a.hdr --template a.tpl", 4, "smaller than the 32 x 36 that validate needs"},
        {"features tiny.pgm -o x.json", 4, "tiny.pgm: the image is 32 x 32 pixels, smaller than the 129 x 144 that the minutiae extraction needs"},
        {"inspect tiny.pgm -o x.png", 4, "that the minutiae extraction needs"},
        {"enrol a.pgm --min-quality 100 -o x", 4, "a.pgm: quality 91 is below --min-quality 100 (well placed); nothing written"},
        {"enrol white.pgm --min-quality 1 -o x", 4, "quality 0 is below --min-quality 1 (no finger)"},
        {"enrol white.pgm -o white", 0, "white.pgm: the placement check finds no finger on the image; enrolled anyway"},
        {"features cut.png", 3, "cut.png: PNG: file cut short"},
        {"features damaged.png", 3, "damaged.png: PNG: the file is damaged or not a PNG image"},
        {"--version", 0, ""},
        {"enrol --help", 0, ""},
        {"frobnicate", 2, "qvmoc: unknown command 'frobnicate'; the commands are enrol, verify, validate, decode, features"},
        {"", 2, "qvmoc: no command given; the commands are enrol"},
        {"enrol a.pgm", 2, "qvmoc: enrol: -o PREFIX is required"},
        {"enrol a.pgm --level 1e-7 -o x", 2, "qvmoc: --level must be one of"},
        {"enrol a.pgm --level '' -o x", 2, "qvmoc: --level: an empty value"},
        {"enrol a.pgm --level 1e-4 --far 1e-4 -o x", 2, "qvmoc: --far excludes --level"},
        {"enrol a.pgm --far 2146 -o x", 4, "far_value 2146 is below 2147 (1 in 1 000 000), the lowest rate the library enrols at: it returns QV_ERR_UNSUPPORTED (13)"},
        {"enrol missing.pgm -o x", 3, "missing.pgm: cannot open"},
        {"enrol huge.pgm -o x", 3, "huge.pgm: the image is 30000 x 9 pixels (0 Mpixel); this tool reads at most 20000 pixels a side"},
        {"enrol a.tpl -o x", 3, "a.tpl: not a PGM/PPM, PNG, TIFF or BMP image"},
        {"enrol a.pgm --raw 10x10 -o x", 3, "needs 100 bytes"},
        {"decode cut.hdr", 3, "cut.hdr: enrolment header: the element at offset 0 is cut short"},
        {"decode a.pgm", 3, "not an enrolment header"},
        {"verify a.pgm --header cut.hdr -o x.vd", 3, "cut.hdr: enrolment header: the element at offset 0 is cut short"},
        {"validate a.pgm --header cut.hdr --template a.tpl", 3, "cut.hdr: enrolment header: the element at offset 0 is cut short"},
        {"validate a.pgm --header a.tpl --template a.hdr", 3,
         "a.tpl: this is a match-on-card template, not an enrolment header (give it with --template)"},
        {"verify a.pgm --header a.pgm -o x.vd", 3, "a.pgm: this is an image, not an enrolment header"},
        {"inspect a.pgm --header a.tpl -o x.png", 3, "a.tpl: this is a match-on-card template"},
        // The same cut-short template, refused by the same reader for the same reason.
        {"decode cut.tpl", 3, "cut.tpl: template: the element at offset 0 is cut short or has a refused length form; "
                              "the library's TLV reader gives QV_ERR_MALFORMED (4)"},
        {"validate a.pgm --header a.hdr --template cut.tpl", 3, "cut.tpl: template: the element at offset 0 is cut short or has "
                                                                "a refused length form; the library's TLV reader gives QV_ERR_MALFORMED (4)"},
        {"verify white.pgm --header a.hdr -o w.vd", 1, "no finger found on the image"},
        {"validate other.pgm --header a.hdr --template a.tpl", 1, "no match"},
        {"validate a.pgm --header a.hdr --template junk.tpl", 0, ""},
        {"decode junk.tpl", 0, ""},
        {"validate white.pgm --header a.hdr --template a.tpl", 1, "white.pgm: score 0, no match (no finger found on the image)"},
        {"validate a.pgm --header a.hdr --template a.hdr", 3,
         "a.hdr: this is an enrolment header, not a match-on-card template (give it with --header)"},
        {"enrol a.pgm -o nowhere/x", 5, "nowhere/x.hdr: cannot open its folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto r = run_tool(dir, c.arguments);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // An answer with status 1 is looked for on standard output, everything else on standard
        // error. An empty message is found in any text, so those cases check the status alone.
        EXPECT_NE((c.status == 1 ? r.out : r.err).find(c.message), std::string::npos) << r.out << r.err;
        // For a case with a message and a status other than 1, standard error must hold exactly
        // one line. In the other cases the count is compared with itself, which passes whatever
        // was printed. Warnings with status 0, as for white.pgm, fall under the one-line rule too.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.message[0] != 0 && c.status != 1 ? 1 : std::count(r.err.begin(), r.err.end(), '\n'))
            << "one line: " << r.err;
    }
    // No partial or empty outputs were left behind by the failures.
    for (const char* file : {"x.hdr", "x.tpl", "x.vd", "x.png", "w.vd", "nowhere"}) EXPECT_FALSE(exists(dir / file)) << file;
    // Output is prepared under names containing ".tmp." and then moved into place, so a name of
    // that form left after the failures would mean that a run did not tidy up.
    DIR* d = opendir(dir.path().c_str());
    for (dirent* e = readdir(d); e != nullptr; e = readdir(d)) EXPECT_EQ(std::strstr(e->d_name, ".tmp."), nullptr) << e->d_name;
    closedir(d);
    // --json reports the failure on standard output too, parse errors included.
    const auto parse = run_tool(dir, "bogus --json");
    // The flag stands after the unknown command, so the tool has to honour --json even though the
    // parsing itself failed.
    EXPECT_EQ(json_number(parse.out, "status"), 2);
    EXPECT_NE(parse.out.find("unknown command 'bogus'"), std::string::npos) << parse.out;
    const auto json = run_tool(dir, "--json verify a.pgm --header cut.hdr -o x.vd");
    // Two different numbers: "code" is the library's error, 4 for QV_ERR_MALFORMED, and "status"
    // is the exit status of the tool, 3 for an unreadable input.
    EXPECT_EQ(json_number(json.out, "code"), 4);
    EXPECT_EQ(json_number(json.out, "status"), 3);
}

// Targets that are no regular files are written in place, never renamed
// over; everything here lives in the test's own directory.
TEST_F(Tool, OutputsThatAreNoRegularFilesAreWrittenInPlace) {
    ASSERT_EQ(run_tool(dir, "enrol a.pgm -o a").status, 0);
    ASSERT_EQ(run_tool(dir, "verify b.pgm --header a.hdr -o b.vd").status, 0);
    // The bytes from an ordinary file serve as the reference for every other kind of target. This
    // relies on verify giving identical output for the same image and header.
    const std::vector<std::uint8_t> expected = tool_test::read_bytes(dir / "b.vd");

    const std::string fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct stat st {};
    // The reader is open before the tool runs, so the tool's open does not
    // wait; the data (well under a pipe's buffer) is read after it exits.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const auto to_fifo = run_tool(dir, "verify b.pgm --header a.hdr -o pipe");
    std::vector<std::uint8_t> received;
    std::uint8_t buffer[4096];
    // The tool has exited by now, so no writer is left: read hands over what the pipe still holds
    // and then returns 0, which ends the loop.
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) received.insert(received.end(), buffer, buffer + n);
    ::close(reader);
    EXPECT_EQ(to_fifo.status, 0) << to_fifo.err;
    EXPECT_EQ(received, expected);
    // lstat looks at the name itself. Had the tool moved a temporary over it, a regular file would
    // stand here instead of the pipe.
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // Standard output: the bytes as they are, or hex text; the summary moves to standard error.
    const auto to_stdout = run_tool(dir, "verify b.pgm --header a.hdr -o -");
    EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_EQ(std::vector<std::uint8_t>(to_stdout.out.begin(), to_stdout.out.end()), expected);
    EXPECT_NE(to_stdout.err.find("bytes -> -"), std::string::npos) << to_stdout.err;
    ASSERT_EQ(run_tool(dir, "--hex enrol a.pgm -o h").status, 0);
    const auto hex = run_tool(dir, "--hex verify b.pgm --header h.hdr -o - -q");
    // -q drops the summary, and the output begins with the same 0xC7 byte as b.vd, now written as
    // text.
    EXPECT_EQ(hex.out.substr(0, 8), "C7 82 04") << hex.out.substr(0, 40);
    // A descriptor link like /dev/stdout (made here) is written through, not replaced.
    ASSERT_EQ(::symlink("/proc/self/fd/1", (dir / "stdout-link").c_str()), 0);
    // /proc/self is resolved by the process that opens it, so the link leads to the tool's own
    // standard output. A tool that replaced the link would leave the captured output empty and a
    // regular file behind, which the two checks below would notice.
    const auto through_link = run_tool(dir, "verify b.pgm --header a.hdr -o stdout-link");
    EXPECT_EQ(std::vector<std::uint8_t>(through_link.out.begin(), through_link.out.end()), expected);
    ASSERT_EQ(::lstat((dir / "stdout-link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // Creating device nodes takes root's rights, so this part is left out for an ordinary user.
    if (::geteuid() == 0) {
        // Devices made in this directory: a null device takes the bytes, a full one refuses them.
        const std::string null_device = dir / "null", full_device = dir / "full";
        // On Linux the character devices 1,3 and 1,7 are the ones behind /dev/null and /dev/full.
        // With private nodes, a tool that renamed over its target would destroy these and not the
        // system's, which matters as this runs as root.
        ASSERT_EQ(::mknod(null_device.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
        ASSERT_EQ(::mknod(full_device.c_str(), S_IFCHR | 0600, makedev(1, 7)), 0);
        EXPECT_EQ(run_tool(dir, "features a.pgm -o null").status, 0);
        // Opening the full device succeeds and the write fails, so this reaches the error path
        // after the open, which the refused names elsewhere do not.
        const auto full = run_tool(dir, "verify b.pgm --header a.hdr -o full");
        EXPECT_EQ(full.status, 5);
        EXPECT_NE(full.err.find("full: write failed: No space left on device"), std::string::npos) << full.err;
        for (const std::string& device : {null_device, full_device}) {
            ASSERT_EQ(::lstat(device.c_str(), &st), 0);
            EXPECT_TRUE(S_ISCHR(st.st_mode)) << device;
        }
        // A symlink to a device stays a symlink.
        ASSERT_EQ(::symlink(null_device.c_str(), (dir / "link").c_str()), 0);
        EXPECT_EQ(run_tool(dir, "verify b.pgm --header a.hdr -o link").status, 0);
        ASSERT_EQ(::lstat((dir / "link").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
}

TEST_F(Tool, OutputNamesThatAreRefused) {
    ASSERT_EQ(run_tool(dir, "enrol a.pgm -o a").status, 0);
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
    // Kept to show at the end that the refused runs, two of which name a.hdr as an output under
    // --no-clobber, left the header as it was.
    const std::vector<std::uint8_t> header = tool_test::read_bytes(dir / "a.hdr");
    // An output name that cannot be written exits 5; a prefix that cannot
    // name two files of ours is a usage error (2), and none may put
    // biometric files among the system's devices.
    const struct {
        const char* arguments;
        int status;
        const char* message;
    } cases[] = {
        {"verify b.pgm --header a.hdr -o ''", 5, "the output name is empty"},
        {"verify b.pgm --header a.hdr -o sub", 5, "sub: is a directory"},
        {"verify b.pgm --header a.hdr -o sub/", 5, "sub/: names a directory"},
        {"--no-clobber verify b.pgm --header a.hdr -o a.hdr", 5, "a.hdr: exists; --no-clobber keeps it"},
        {"--no-clobber enrol b.pgm -o a", 5, "a.hdr: exists; --no-clobber keeps it"},
        {"enrol a.pgm -o ''", 2, "an empty prefix would write hidden files"},
        {"enrol a.pgm -o sub/", 2, "'sub/' is a folder"},
        {"enrol a.pgm -o -", 2, "'-' is no prefix"},
        {"enrol a.pgm -o /dev/null", 2, "'/dev/null' lies in /dev"},
        {"enrol a.pgm -o /proc/self/x", 2, "lies in /proc"},
        {"enrol --recover /sys/x", 2, "lies in /sys"},
        {"eval . -o /dev/full", 2, "'/dev/full' lies in /dev"},
        {"eval . -o -", 2, "'-' is no prefix"},
    };
    // The message is searched for on standard error in every case here, as none of them ends in an
    // answer with status 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto r = run_tool(dir, c.arguments);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A prefix gets an extension appended, so /dev/null taken as a prefix would create
    // /dev/null.hdr as a new file among the devices; eval with /dev/full would likewise create
    // /dev/full.json.
    EXPECT_FALSE(exists("/dev/null.hdr"));
    EXPECT_FALSE(exists("/dev/full.json"));
    EXPECT_EQ(tool_test::read_bytes(dir / "a.hdr"), header);
    // These are the names the refused prefixes would have produced: an empty one gives .hdr and
    // .tpl, "sub/" gives the same two inside sub, and "-" gives -.json.
    for (const char* file : {".hdr", ".tpl", "sub/.hdr", "sub/.tpl", ".vd", "-.json"}) EXPECT_FALSE(exists(dir / file)) << file;
    // The counterpart to the refusals: --no-clobber must not get in the way of a name that is
    // still free.
    EXPECT_EQ(run_tool(dir, "--no-clobber verify b.pgm --header a.hdr -o new.vd").status, 0);
}

// Enrolment writes both files or neither, and leaves no temporaries.
TEST_F(Tool, EnrolmentWritesBothFilesOrNeither) {
    ASSERT_EQ(run_tool(dir, "enrol a.pgm -o pp").status, 0);
    // The header of the first finger is the reference. The runs below enrol another finger under
    // the same prefix, so a half-finished enrolment would show as changed bytes.
    const std::vector<std::uint8_t> header = tool_test::read_bytes(dir / "pp.hdr");
    ASSERT_EQ(::unlink((dir / "pp.tpl").c_str()), 0);
    // A folder in the template's place cannot be replaced by a file, so the second output fails
    // while the header on its own could have been written. A new header beside a missing or old
    // template would be a pair that does not belong together.
    ASSERT_EQ(::mkdir((dir / "pp.tpl").c_str(), 0700), 0);
    EXPECT_EQ(run_tool(dir, "enrol other.pgm -o pp").status, 5);
    EXPECT_EQ(tool_test::read_bytes(dir / "pp.hdr"), header);
    EXPECT_EQ(run_tool(dir, "enrol other.pgm -o qq/x").status, 5);
    if (::geteuid() == 0) {
        // The template's target refuses its bytes after both temporaries were written.
        ASSERT_EQ(::rmdir((dir / "pp.tpl").c_str()), 0);
        // The device accepts being opened and refuses the data, so the failure comes later than
        // with the folder above. The header still has to hold its earlier bytes afterwards.
        ASSERT_EQ(::mknod((dir / "pp.tpl").c_str(), S_IFCHR | 0600, makedev(1, 7)), 0);
        EXPECT_EQ(run_tool(dir, "enrol other.pgm -o pp").status, 5);
        EXPECT_EQ(tool_test::read_bytes(dir / "pp.hdr"), header);
    }
    DIR* d = opendir(dir.path().c_str());
    for (dirent* e = readdir(d); e != nullptr; e = readdir(d)) {
        EXPECT_EQ(std::strstr(e->d_name, ".tmp."), nullptr) << e->d_name;
        // Names with ".old." are looked for as well as the temporaries, so that neither kind of
        // helper file survives a success or a failure.
        EXPECT_EQ(std::strstr(e->d_name, ".old."), nullptr) << e->d_name;
    }
    closedir(d);
}

TEST_F(Tool, FeaturesInThreeFormatsAgree) {
    const auto json = run_tool(dir, "features a.pgm -o f.json --ridges ridges.png");
    ASSERT_EQ(json.status, 0) << json.err;
    const auto xyt = run_tool(dir, "features a.pgm --format xyt -o f.xyt");
    ASSERT_EQ(xyt.status, 0) << xyt.err;
    ASSERT_EQ(run_tool(dir, "features a.pgm --format iso19794-2 --finger 7 -o f.iso").status, 0);
    for (const char* file : {"f.json", "f.xyt", "f.iso", "ridges.png"}) EXPECT_EQ(file_mode(dir / file), 0600) << file;

    const auto json_bytes = tool_test::read_bytes(dir / "f.json");
    const std::string text(json_bytes.begin(), json_bytes.end());
    // The lists differ in length: "angle" occurs once per minutia, while "x" and "y" have one more
    // entry at the front for the crop window. Minutia i is therefore xs[i + 1], ys[i + 1] and
    // angles[i].
    const std::vector<long> xs = json_numbers(text, "x"), ys = json_numbers(text, "y"), angles = json_numbers(text, "angle");
    const long quality = json_number(text, "quality");
    // The first "x"/"y" are the crop window's.
    ASSERT_GT(xs.size(), 2u);
    EXPECT_EQ(xs[0], 0);
    EXPECT_EQ(json_number(text, "minutia_count"), static_cast<long>(angles.size()));
    EXPECT_NE(text.find("\"words\": \"well placed\""), std::string::npos);

    const auto xyt_bytes = tool_test::read_bytes(dir / "f.xyt");
    std::istringstream lines(std::string(xyt_bytes.begin(), xyt_bytes.end()));
    const iso_record iso = read_iso(tool_test::read_bytes(dir / "f.iso"));
    ASSERT_TRUE(iso.valid);
    EXPECT_EQ(iso.width, 300);
    EXPECT_EQ(iso.height, 360);
    // The record counts pixels per centimetre: 500 / 2.54 = 196.85, rounded to 197.
    EXPECT_EQ(iso.x_resolution, 197);
    EXPECT_EQ(iso.views, 1);
    EXPECT_EQ(iso.finger, 7);
    EXPECT_EQ(iso.quality, quality);
    // Fatal on purpose of the indexing: the loop below uses one index for both lists and would
    // read past the shorter one.
    ASSERT_EQ(iso.minutiae.size(), angles.size());
    for (std::size_t i = 0; i < angles.size(); ++i) {
        SCOPED_TRACE(i);
        long x = 0, y = 0, theta = 0, q = 0;
        ASSERT_TRUE(lines >> x >> y >> theta >> q);
        EXPECT_EQ(x, xs[i + 1]);
        // The height is 360, so a minutia at y = 100 from the top is written as 260.
        EXPECT_EQ(y, 360 - ys[i + 1]);  // counted up from below the image
        // The JSON angle runs clockwise and the record's counter-clockwise, both in 256 steps. An
        // angle of 64 becomes 192; the remainder keeps 0 at 0, where 256 would not fit into the
        // record's byte.
        const long ccw = (256 - angles[i]) % 256;
        // The xyt format states whole degrees and points half a turn the other way. Following the
        // same minutia: 192 + 128 = 320, which is 64 after the remainder, and 64 x 360 / 256 = 90
        // degrees.
        EXPECT_EQ(theta, std::lround(static_cast<double>((ccw + 128) % 256) * 360.0 / 256.0) % 360);  // the opposite way
        EXPECT_EQ(q, quality);
        EXPECT_EQ(iso.minutiae[i].x, xs[i + 1]);
        EXPECT_EQ(iso.minutiae[i].y, ys[i + 1]);  // origin top-left
        EXPECT_EQ(iso.minutiae[i].angle, ccw);
        // Type 1 is a ridge ending and 2 a bifurcation. The format also has 0 for other minutiae,
        // which the tool is expected not to write.
        EXPECT_TRUE(iso.minutiae[i].type == 1 || iso.minutiae[i].type == 2);
    }
    const png_size ridges = read_png_size(dir / "ridges.png");
    EXPECT_EQ(ridges.width, 300u);
    EXPECT_EQ(ridges.height, 360u);
}

TEST_F(Tool, InspectDrawsAPictureOfTheCroppedImage) {
    ASSERT_EQ(run_tool(dir, "enrol a.pgm -o a").status, 0);
    const auto r = run_tool(dir, "--json inspect b.pgm --header a.hdr -o b.png");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file_mode(dir / "b.png"), 0600);
    const png_size size = read_png_size(dir / "b.png");
    EXPECT_EQ(size.width, 600u);
    // The picture shows the 300 x 360 crop at twice its size, 600 x 720, with a strip of 44 rows
    // added to the height.
    EXPECT_EQ(size.height, 720u + 44u);
    EXPECT_GE(json_number(r.out, "score"), 750);
    EXPECT_NE(r.out.find("\"verification_cuts_windows\": true"), std::string::npos);
    // The shift of the second impression shows in the reference tile's position.
    EXPECT_EQ(run_tool(dir, "inspect a.pgm -o plain.png -q").status, 0);
    const png_size plain = read_png_size(dir / "plain.png");
    EXPECT_EQ(plain.width, 600u);
}

TEST_F(Tool, AnotherStatedResolutionIsWarnedAboutOrResampled) {
    // The generated finger at twice its size, in a PNG that says 1000 dpi.
    const auto pgm = tool_test::read_bytes(dir / "a.pgm");
    const qvtool::gray_image finger = qvtool::read_image(pgm.data(), pgm.size());
    // Doubling both sides while stating 1000 dpi describes a finger of the same physical size, so
    // resampling to 500 dpi should lead back to 300 x 360.
    const qvtool::gray_image doubled = qvtool::resample(finger, 600, 720);
    std::vector<std::uint8_t> png = qvtool::encode_png_gray(doubled.pixels.data(), 600, 720);
    // The search finds the chunk's four type letters; the - 1 leaves out the terminating zero of
    // the literal. From there the data starts at + 4: four bytes for x, four for y and one for the
    // unit, which is left unchanged.
    const auto at = std::search(png.begin(), png.end(), std::begin("pHYs"), std::end("pHYs") - 1) - png.begin();
    // If the chunk were absent, the search would return the end and the position would equal the
    // size. The test stops here before the writes below go out of bounds.
    ASSERT_LT(static_cast<std::size_t>(at), png.size());
    // The resolution is stored per metre with the highest byte first: 1000 dpi / 0.0254 = 39370.
    // Axis 0 fills the bytes at + 4 to + 7, axis 1 those at + 8 to + 11.
    for (int axis = 0; axis < 2; ++axis)
        for (int k = 0; k < 4; ++k) png[at + 4 + 4 * axis + k] = static_cast<std::uint8_t>(39370u >> (24 - 8 * k));
    // The checksum covers the type and the data, 4 + 9 = 13 bytes, and is stored right behind
    // them. It has to be computed after the new resolution is in place, otherwise the reader would
    // refuse the file as damaged.
    const uLong crc = crc32(0, png.data() + at, 13);
    for (int k = 0; k < 4; ++k) png[at + 13 + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
    tool_test::write_bytes(dir / "fine.png", png);

    const auto warned = run_tool(dir, "features fine.png -o fine.json");
    EXPECT_EQ(warned.status, 0) << warned.err;
    EXPECT_NE(warned.err.find("fine.png states 1000 x 1000 dpi; the library assumes 500 dpi"), std::string::npos) << warned.err;
    const auto resampled = run_tool(dir, "features fine.png --resample");
    EXPECT_EQ(resampled.status, 0) << resampled.err;
    // Once the image is resampled, the stated resolution is dealt with, so the warning of the run
    // above must be gone.
    EXPECT_EQ(resampled.err, "");
    EXPECT_EQ(json_number(resampled.out, "width"), 300);
    EXPECT_EQ(json_number(resampled.out, "height"), 360);
}

TEST(ToolSampleImages, RoundTripsOnFvcImages) {
    const std::string data = tool_test::sample_dir();
    if (data.empty()) GTEST_SKIP() << "sample images not found (../shared/data)";
    scratch_dir dir;
    const struct {
        const char* set;
        int width, height;
    } sets[] = {{"fvc2002-db1b", 388, 374}, {"fvc2000-db4b", 240, 320}};
    for (const auto& s : sets) {
        SCOPED_TRACE(s.set);
        const std::string first = data + "/" + s.set + "/101_1.tif", second = data + "/" + s.set + "/101_2.tif";
        // A sample set that is only partly installed is passed over without a failure, and the
        // other set is still tested.
        if (!exists(first) || !exists(second)) continue;
        const auto enrol = run_tool(dir, "enrol '" + first + "' --quality -o e");
        ASSERT_EQ(enrol.status, 0) << enrol.err;
        const auto verify = run_tool(dir, "verify '" + second + "' --header e.hdr -o e.vd");
        // A real second impression may be one on which no finger is found. That gives 1 and no
        // e.vd, which is why the file is decoded below only after a status of 0.
        EXPECT_TRUE(verify.status == 0 || verify.status == 1) << verify.err;
        const auto validate = run_tool(dir, "validate '" + first + "' --header e.hdr --template e.tpl");
        EXPECT_EQ(validate.status, 0) << validate.out << validate.err;  // the enrolled image itself
        for (const char* file : {"e.hdr", "e.tpl"}) EXPECT_EQ(run_tool(dir, std::string("decode ") + file).status, 0);
        if (verify.status == 0) {
            EXPECT_EQ(run_tool(dir, "decode e.vd").status, 0);
        }

        const auto json = run_tool(dir, "features '" + first + "'");
        ASSERT_EQ(json.status, 0) << json.err;
        const long crop_x = json_numbers(json.out, "x")[0], crop_y = json_numbers(json.out, "y")[0];
        // The crop can be shifted only as far as the image exceeds it: 388 - 300 = 88 columns and
        // 374 - 360 = 14 rows. An image of 240 x 320 is smaller than the crop, so max gives 0 and
        // the crop has to start at the edge.
        EXPECT_LE(crop_x, std::max(0, s.width - 300));
        EXPECT_LE(crop_y, std::max(0, s.height - 360));
        EXPECT_EQ(json_number(json.out, "width"), s.width);
        EXPECT_EQ(run_tool(dir, "features '" + first + "' --format xyt -o e.xyt").status, 0);
        ASSERT_EQ(run_tool(dir, "features '" + first + "' --format iso19794-2 -o e.iso").status, 0);
        const iso_record iso = read_iso(tool_test::read_bytes(dir / "e.iso"));
        EXPECT_TRUE(iso.valid);
        EXPECT_EQ(iso.width, s.width);
        for (const iso_minutia& m : iso.minutiae) {
            // Minutiae are given in coordinates of the whole image, not of the crop. With the crop
            // starting at column 44 of a 388-pixel image they must lie from 44 to 343.
            EXPECT_GE(m.x, crop_x);
            EXPECT_LT(m.x, crop_x + std::min(s.width, 300));
            EXPECT_LT(m.y, s.height);
        }

        ASSERT_EQ(run_tool(dir, "inspect '" + second + "' --header e.hdr -o e.png").status, 0);
        const png_size size = read_png_size(dir / "e.png");
        // An image smaller than the crop is drawn at its own size: 240 x 320 gives 480 x 684,
        // while 388 x 374 is cut to 300 x 360 and gives 600 x 764.
        EXPECT_EQ(size.width, 2u * std::min(s.width, 300));
        EXPECT_EQ(size.height, 2u * std::min(s.height, 360) + 44);
    }
}

TEST_F(Tool, BenchTimesEveryCallOfAFolderOnSeveralThreads) {
    ASSERT_EQ(run_tool(dir, "synth --set set --fingers 1 --impressions 2").status, 0);
    const auto bench = run_tool(dir, "--json bench set -j 2 --rounds 2");
    ASSERT_EQ(bench.status, 0) << bench.err;
    EXPECT_EQ(json_number(bench.out, "images"), 2);
    EXPECT_EQ(json_number(bench.out, "threads"), 2);
    for (const char* call : {"enrolment", "verification", "validation"})
        EXPECT_NE(bench.out.find(std::string("\"call\": \"") + call + "\""), std::string::npos) << bench.out;
    // The rounds multiply the calls and the threads share them, so -j 2 does not raise the number.
    // json_number reads the first "calls" in the output.
    EXPECT_EQ(json_number(bench.out, "calls"), 4);  // two images, two rounds
    ASSERT_EQ(mkdir((dir / "empty").c_str(), 0700), 0);
    // A folder without images counts as an unusable input, so a mistyped path does not yield a
    // table of zeros.
    EXPECT_EQ(run_tool(dir, "bench empty").status, 3);
}

// make bench's table of the variants side by side: a variant that does not
// run here shows as not present rather than with another one's figures.
TEST_F(Tool, BenchVariantsTableMarksMissingVariants) {
    if (std::string(QV_PROGRAM_RUNNER).size() > 0) GTEST_SKIP() << "the script runs the tool natively";
    if (access("/usr/bin/python3", X_OK) != 0 || access("/usr/bin/taskset", X_OK) != 0)
        GTEST_SKIP() << "no /usr/bin/python3 or taskset";
    ASSERT_EQ(run_tool(dir, "synth --set set --fingers 1 --impressions 2").status, 0);
    const std::string cli = QVMOC_CLI;
    // The script wants the build directory, not the binary. Cutting at the last "/tools/" turns
    // /b/tools/qvmoc into /b.
    const std::string build = cli.substr(0, cli.rfind("/tools/"));
    // One variant that exists and one that does not are asked for, so the table must hold a
    // measured row and a row marked as not present. Errors go to a file of their own, which is
    // printed if the script fails.
    const std::string command = "cd '" + dir.path() + "' && BENCH_ROUNDS=1 BENCH_VARIANTS='scalar no-such' "
                                "/usr/bin/python3 '" QV_SOURCE_DIR "/scripts/bench-variants' '" + build +
                                "' set >table.md 2>table.err";
    ASSERT_EQ(std::system(command.c_str()), 0) << tool_test::read_text(dir / "table.err");
    const std::string table = tool_test::read_text(dir / "table.md");
    EXPECT_NE(table.find("| no-such | not present | not present | not present |"), std::string::npos) << table;
    EXPECT_NE(table.find("| reference (`scalar`) | "), std::string::npos) << table;
    EXPECT_NE(table.find("load average before / after"), std::string::npos) << table;
    EXPECT_NE(table.find("Machine: "), std::string::npos) << table;

    const std::string absent = "cd '" + dir.path() + "' && /usr/bin/python3 '" QV_SOURCE_DIR
                               "/scripts/bench-variants' '" + build + "' no-such-folder >absent.md";
    // A folder without sample images is reported in the text and the exit status stays 0, so a
    // missing data set does not stop a benchmark run.
    ASSERT_EQ(std::system(absent.c_str()), 0);
    EXPECT_NE(tool_test::read_text(dir / "absent.md").find("no sample images in no-such-folder; skipped"),
              std::string::npos);
}

// The library runs another variant when QV_KERNELS names one it lacks; the
// bench says which one ran, and warns.
TEST_F(Tool, BenchNamesTheKernelsThatRan) {
    ASSERT_EQ(run_tool(dir, "synth --set set --fingers 1 --impressions 1").status, 0);
    // The third argument is put before the command, so the variable is set for this one run and
    // does not leak into the test process or later runs.
    const auto asked = run_tool(dir, "--json bench set", "QV_KERNELS=scalar");
    ASSERT_EQ(asked.status, 0) << asked.err;
    EXPECT_NE(asked.out.find("\"kernels\": \"scalar\""), std::string::npos) << asked.out;
    EXPECT_NE(asked.out.find("\"kernels_requested_missing\": false"), std::string::npos) << asked.out;
    EXPECT_EQ(asked.err.find("warning"), std::string::npos) << asked.err;

    const auto missing = run_tool(dir, "--json bench set", "QV_KERNELS=no-such");
    // A variant that is not available does not stop the bench. The request and the fact that it
    // was missing appear in the JSON, so figures cannot be taken for those of the variant asked
    // for.
    ASSERT_EQ(missing.status, 0) << missing.err;
    EXPECT_NE(missing.out.find("\"kernels_requested\": \"no-such\""), std::string::npos) << missing.out;
    EXPECT_NE(missing.out.find("\"kernels_requested_missing\": true"), std::string::npos) << missing.out;
    EXPECT_NE(missing.err.find("QV_KERNELS=no-such names no variant that runs here"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("scalar"), std::string::npos) << missing.err;  // the reference always runs

}

namespace {

// Writes a chunk as length, type, data and checksum. The type must have at least four characters,
// of which exactly four are copied without the terminating zero.
void append_chunk(std::vector<std::uint8_t>* png, const char* type, const std::vector<std::uint8_t>& data) {
    const auto be32 = [&](std::uint32_t v) {
        for (int k = 0; k < 4; ++k) png->push_back(static_cast<std::uint8_t>(v >> (24 - 8 * k)));
    };
    be32(static_cast<std::uint32_t>(data.size()));
    // Marked after the length was written, because the checksum covers the type and the data but
    // not the length.
    const std::size_t start = png->size();
    png->insert(png->end(), type, type + 4);
    png->insert(png->end(), data.begin(), data.end());
    be32(static_cast<std::uint32_t>(crc32(0, png->data() + start, static_cast<uInt>(png->size() - start))));
}

// An 8-bit RGBA PNG of the gray finger with every alpha value given.
std::vector<std::uint8_t> rgba_png(const qvtool::gray_image& gray, std::uint8_t alpha) {
    // Every row starts with a filter byte followed by four bytes per pixel. An image of 300 x 360
    // thus takes 360 x (1 + 1200) = 432 360 bytes before compression.
    std::vector<std::uint8_t> raw;
    for (std::uint32_t y = 0; y < gray.height; ++y) {
        raw.push_back(0);  // no filter
        for (std::uint32_t x = 0; x < gray.width; ++x) {
            const std::uint8_t v = gray.pixels[y * gray.width + x];
            raw.insert(raw.end(), {v, v, v, alpha});
        }
    }
    // compressBound gives the largest size the result can have, so compress cannot run out of
    // room. The call then overwrites packed_size with the real length, and the resize below keeps
    // the unused rest out of the image chunk.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packed_size);
    compress(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(packed_size);
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> header;
    for (const std::uint32_t v : {gray.width, gray.height})
        for (int k = 0; k < 4; ++k) header.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * k)));
    // Eight bits per channel, colour type 6 for RGB with alpha, then the standard compression and
    // filter methods and no interlacing. The row layout above has to agree with these values.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    append_chunk(&png, "IHDR", header);
    append_chunk(&png, "IDAT", packed);
    append_chunk(&png, "IEND", {});
    return png;
}

}  // namespace

// What a new user trips over: swapped files named as such, an image on
// standard input, the unknown option named first, help that names the
// tool, and an invisible image warned about.
TEST_F(Tool, RoughEdgesOfAFirstTrial) {
    ASSERT_EQ(run_tool(dir, "enrol a.pgm -o a").status, 0);
    ASSERT_EQ(run_tool(dir, "verify b.pgm --header a.hdr -o b.vd").status, 0);
    const auto pgm = tool_test::read_bytes(dir / "a.pgm");
    const qvtool::gray_image finger = qvtool::read_image(pgm.data(), pgm.size());
    // Both files carry the same gray values and differ in alpha alone, so a difference in the
    // enrolment could come only from the handling of transparency.
    tool_test::write_bytes(dir / "clear.png", rgba_png(finger, 0));
    tool_test::write_bytes(dir / "opaque.png", rgba_png(finger, 255));
    const struct {
        const char* arguments;
        int status;
        const char* message;  // in stderr; "" for none at all
    } cases[] = {
        {"compare --data a.tpl --template b.vd", 3,
         "a.tpl: this is a match-on-card template, not verification data (give it with --template)"},
        {"compare --data b.vd --template b.vd", 3, "b.vd: this is verification data, not a match-on-card template (give it with --data"},
        {"compare --data b.vd --template a.tpl", 0, ""},
        {"--json enrol a.pgm --bogus", 2, "The following argument was not expected: --bogus"},
        {"enrol clear.png -o clear", 0, "clear.png: every pixel is fully transparent"},
        {"enrol opaque.png -o opaque", 0, ""},
        {"enrol - -o piped < a.pgm", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto r = run_tool(dir, c.arguments);
        EXPECT_EQ(r.status, c.status) << r.err;
        // Stricter than the table of exit statuses: an empty message here demands that standard
        // error is empty, so an unexpected warning for a good input fails the case.
        if (c.message[0] == 0) EXPECT_EQ(r.err, "");
        else EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // The same image through standard input, a transparent file or a file gives the same enrolment.
    EXPECT_EQ(tool_test::read_bytes(dir / "piped.tpl"), tool_test::read_bytes(dir / "a.tpl"));
    // Transparency leads to a warning but does not change the pixels: the colour values are used
    // as stored, not blended with a background.
    EXPECT_EQ(tool_test::read_bytes(dir / "clear.tpl"), tool_test::read_bytes(dir / "opaque.tpl"));
    const auto help = run_tool(dir, "enrol --help");
    // The path of the built binary must not show in the help; the user should see the plain
    // command name.
    EXPECT_EQ(help.out.find(QVMOC_CLI), std::string::npos);
    EXPECT_NE(help.out.find("Usage: qvmoc enrol"), std::string::npos) << help.out.substr(0, 200);
}

// A PNM file whose header states a size beyond the tool's is refused from
// the header: with memory capped below the file's size the refusal is the
// size's (3), not a failed read of 400 MB of pixels (4).
TEST_F(Tool, AnImageTooLargeIsRefusedFromItsHeader) {
#ifdef QV_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit under the address-space cap";
#endif
    const std::string header = "P5 20000 20001 255\n";
    tool_test::write_bytes(dir / "vast.pgm", std::vector<std::uint8_t>(header.begin(), header.end()));
    // Extending the file gives it the full size that its header promises without writing the
    // pixels. It is therefore complete, and a refusal cannot be put down to missing data. 20001
    // rows are one more than the limit.
    ASSERT_EQ(::truncate((dir / "vast.pgm").c_str(), static_cast<off_t>(header.size()) + 20000LL * 20001), 0);  // sparse
    // The limit is in units of 1024 bytes: 262144 of them are 256 MiB, less than the 400 MB of
    // pixels, so reading the whole file into memory first would fail.
    const auto r = run_tool(dir, "enrol vast.pgm -o x", "ulimit -v 262144;");
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("vast.pgm: the image is 20000 x 20001 pixels (400 Mpixel); this tool reads at most 20000 pixels a side"),
              std::string::npos)
        << r.err;
}
