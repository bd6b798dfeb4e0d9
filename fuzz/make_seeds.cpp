// Writes the seed corpora of the fuzz targets into a directory, one
// sub-directory per target: real outputs of this library's enrolment and
// verification on generated fingers, the orientation byte strings that the
// enrolment never writes, and small images of every format the tool reads.
//
//   fuzz_make_seeds OUTPUT_DIR
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "orientation_fixtures.h"
#include "qvmoc.h"
#include "test_support.h"
#if QV_FUZZ_WITH_CARD
#include "apdu.h"
#include "card_fixtures.h"
#endif
#if QV_FUZZ_WITH_TOOL
#include "image_io.h"
#include "synthetic_finger.h"
#endif

namespace {

using bytes = std::vector<std::uint8_t>;

// Root directory and count shared by the whole run: main sets the root before the first put, and
// put adds one to the count for each file it could open, so the final message reports files opened
// rather than files attempted.
std::string g_root;
int g_written = 0;

void put(const std::string& target, const std::string& name, const bytes& content) {
    const std::string dir = g_root + "/" + target;
    // The result is not looked at because many seeds share a target and its directory usually
    // exists already. The parent must exist: mkdir makes one level only, which is why main creates
    // the root first.
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (!content.empty()) std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
        ++g_written;
    }
}

// Builds an input that split_input takes apart again. The two length bytes are read modulo the
// rest's size + 1, which leaves a true length unchanged: 438 bytes joined with 720 store 01 B6,
// and 438 % 1159 is 438. The length field has 16 bits, so the first string must stay below 65536
// bytes.
bytes join(const bytes& a, const bytes& b) {
    bytes out(2 + a.size() + b.size());
    qv_fuzz::join_input(a.data(), a.size(), b.data(), b.size(), out.data());
    return out;
}

// Puts one selector byte before the string, for targets whose input starts with one. The callers
// give a different value for headers, templates and verification data.
bytes prefixed(std::uint8_t first, const bytes& b) {
    bytes out{first};
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Either branch is deterministic, so the same arguments give the same seed. Without the tool, the
// arguments become the ring centre and the last ring parameter: seed 1, shift 6, rotation 4 gives
// centre (156, 181) and 8.4.
qv_test::gray_image finger(std::uint32_t seed, double shift_x, double rotation) {
#if QV_FUZZ_WITH_TOOL
    qvtool::synthetic_finger p;
    p.seed = seed;
    p.shift_x = shift_x;
    p.rotation = rotation;
    const qvtool::gray_image g = qvtool::make_synthetic_finger(p);
    qv_test::gray_image out;
    out.width = static_cast<int>(g.width);
    out.height = static_cast<int>(g.height);
    out.pixels = g.pixels;
    return out;
#else
    return qv_test::ring_image(300, 360, 150 + shift_x, 180 + seed % 7, 8.0 + rotation / 10);
#endif
}

// When ok is false both strings are empty, so callers test ok before they use them.
struct enrolment {
    bool ok = false;
    bytes header, moc_template;
};

// Copies both buffers into vectors before the library's own are freed; the two frees run on
// success and failure alike.
enrolment enrol(const qv_test::gray_image& g, int finger_position) {
    enrolment e;
    const fingerprint_image image = g.record(finger_position);
    std::uint8_t *h = nullptr, *t = nullptr;
    std::int32_t hl = 0, tl = 0, quality = 0;
    if (qv_image_to_moc_template(&image, 214748, FORMAT_MOC_TILES, &h, &hl, &t, &tl, &quality) == QV_OK) {
        e.ok = true;
        e.header.assign(h, h + hl);
        e.moc_template.assign(t, t + tl);
    }
    qv_free_template(h);
    qv_free_template(t);
    return e;
}

// True only when the call succeeds and gives at least one byte, since a successful call may return
// an empty buffer. On false, *data is left as it was.
bool verify(const qv_test::gray_image& g, const bytes& header, bytes* data) {
    const fingerprint_image image = g.record();
    std::uint8_t* d = nullptr;
    std::int32_t dl = 0;
    const bool ok = qv_image_to_verification_data(&image, header.data(), static_cast<std::int32_t>(header.size()),
                                                  &d, &dl) == QV_OK && dl > 0;
    if (ok) data->assign(d, d + dl);
    qv_free_template(d);
    return ok;
}

// A version 1 header: C5, length, version, one unread byte, six tile
// offsets of 4 bytes, the scrambled reference tile.
bytes version1_header() {
    // 98 bytes are 2 leading bytes, 6 x 4 bytes of offsets and 72 bytes of reference tile. The
    // unread byte at index 1 stays 0.
    bytes value(98, 0);
    value[0] = 1;
    const std::int16_t offsets[6][2] = {{0, 48}, {0, -48}, {48, 0}, {-48, 0}, {48, 48}, {-48, -48}};
    // Each offset is two signed 16-bit numbers, high byte first. For t = 1, (0, -48) fills
    // value[6..9] with 00 00 FF D0.
    for (int t = 0; t < 6; ++t) {
        value[2 + 4 * t] = static_cast<std::uint8_t>(offsets[t][0] >> 8);
        value[3 + 4 * t] = static_cast<std::uint8_t>(offsets[t][0]);
        value[4 + 4 * t] = static_cast<std::uint8_t>(offsets[t][1] >> 8);
        value[5 + 4 * t] = static_cast<std::uint8_t>(offsets[t][1]);
    }
    // The tile starts at 2 + 24 = 26 and ends at index 97, the last byte of the value. Its content
    // is a plain pattern, cut to 8 bits.
    for (int i = 0; i < 72; ++i) value[26 + i] = static_cast<std::uint8_t>(i * 37);
    return qv_test::tlv(0xC5, value);
}

bytes raw_template() {
    // Bytes 0, 4 and 5 stay zero, and the pattern fills the 432 bytes from index 6 on, leaving the
    // three bytes set by hand intact.
    bytes t(438, 0);
    t[1] = 4;
    t[2] = 0x01;
    t[3] = 0x85;
    for (std::size_t i = 6; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(i * 11);
    return t;
}

// Collects three pools (headers, templates, verification data), writes each string alone for the
// targets that read one, then joins matching kinds for the targets that take two. Fixture strings
// are in every pool, so these targets get seeds even when no enrolment succeeds.
void library_seeds() {
    std::vector<enrolment> enrolments;
    std::vector<bytes> verifications;
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        const enrolment e = enrol(finger(seed, 0, 0), static_cast<int>(seed));
        if (!e.ok) continue;
        enrolments.push_back(e);
        bytes data;
        // Verifies with the same generated finger, moved by 6 and turned by 4, so that the data
        // comes from a different image than the enrolment.
        if (verify(finger(seed, 6, 4), e.header, &data)) verifications.push_back(data);
    }
    if (enrolments.empty()) std::fprintf(stderr, "make_seeds: enrolment fails here; tile seeds are generated only\n");

    // Orientation path: header, data and template from the test fixtures,
    // and verification data of a real image when the library builds it.
    qv_test::orientation_header_fields fields;
    // The same fields object serves both headers: data_mode 0 carries over to the second, which
    // then drops the tiles and changes the pair value.
    fields.data_mode = 0;
    const bytes orientation_header = qv_test::orientation_header(fields);
    fields.with_tiles = false;
    fields.pair_value = {2, 7};
    const bytes orientation_header_no_tiles = qv_test::orientation_header(fields);
    const std::array<std::uint8_t, 5> parameters{{0, 1, 1, 1, 50}};
    // Generated data is the fallback; it is replaced below only if the library returns non-empty
    // data for a real image.
    bytes orientation_data = qv_test::orientation_verification_data({20, 40, 3, 60}, bytes(315, 40), bytes(315, 90));
    bytes real_orientation;
    if (verify(finger(1, 0, 0), orientation_header, &real_orientation)) orientation_data = real_orientation;
    bytes orientation_template;
    // The template is derived from whichever data was kept, so that the two belong together in the
    // joined seeds. If the conversion fails, a template with the fixture's own pairs, angles and
    // strengths is used.
    if (!qv_test::orientation_template_from_data(orientation_data, parameters, &orientation_template))
        orientation_template = qv_test::orientation_template({20, 40, 3, 60}, parameters, bytes(315, 40), bytes(315, 90));

    // The order fixes the file numbers: header-0 to header-3 are these four, and real enrolments
    // start at header-4. The last one is a minimal header, with length 4 and just four value
    // bytes.
    std::vector<bytes> headers{version1_header(), orientation_header, orientation_header_no_tiles,
                               {0xC5, 0x04, 0x03, 0x01, 0x01, 0x01}};
    for (const enrolment& e : enrolments) headers.push_back(e.header);
    std::vector<bytes> templates{raw_template(), orientation_template};
    for (const enrolment& e : enrolments) templates.push_back(e.moc_template);
    std::vector<bytes> data_strings{orientation_data, {0xC7, 0x01, 0x03}};
    for (const bytes& d : verifications) data_strings.push_back(d);

    // Numbering restarts for each pool; the word in the name keeps headers, templates and data
    // apart within a shared directory.
    int i = 0;
    for (const bytes& h : headers) {
        const std::string n = "header-" + std::to_string(i++);
        put("enrolment_header", n, h);
        // No prefix here: this target takes its whole input as the header.
        put("verification_builder", n, h);
        put("tlv_reader", n, prefixed(0, h));
        put("decode", n, prefixed(0x10, h));
    }
    i = 0;
    for (const bytes& t : templates) {
        const std::string n = "template-" + std::to_string(i++);
        put("tlv_reader", n, prefixed(1, t));
        put("decode", n, prefixed(0x30, t));
    }
    i = 0;
    for (const bytes& d : data_strings) {
        const std::string n = "data-" + std::to_string(i++);
        put("tlv_reader", n, prefixed(2, d));
        put("decode", n, prefixed(0x13, d));
    }
    for (std::size_t k = 0; k < enrolments.size(); ++k) {
        const std::string n = "tile-" + std::to_string(k);
        // The order of the two strings matters: the validation driver reads the first as header
        // and the second as template. The comparison seeds below put the template first and the
        // verification data second.
        put("validation_driver", n, join(enrolments[k].header, enrolments[k].moc_template));
        if (k < verifications.size()) {
            put("tile_comparison", n, join(enrolments[k].moc_template, verifications[k]));
            put("card_core", n, join(enrolments[k].moc_template, verifications[k]));
        }
    }
    // 720 bytes is the length of the raw window form of tile data. The pattern starts with 0, so
    // the string can't be taken for the form that begins with C7.
    bytes raw_data(720);
    for (std::size_t k = 0; k < raw_data.size(); ++k) raw_data[k] = static_cast<std::uint8_t>(k * 13);
    put("tile_comparison", "raw", join(raw_template(), raw_data));
    put("validation_driver", "raw", join(version1_header(), raw_template()));
    put("validation_driver", "orientation", join(orientation_header, orientation_template));
    put("orientation_comparison", "fixture", join(orientation_template, orientation_data));
    put("card_core", "raw", join(raw_template(), raw_data));
    put("card_core", "orientation", join(orientation_template, orientation_data));
    // The empty case: no pairs, no angles and no strengths on either side.
    put("orientation_comparison", "no-blocks",
        join(qv_test::orientation_template({}, parameters, {}, {}), qv_test::orientation_verification_data({}, {}, {})));

    // The fixed finger's own enrolment, so that the builders find its
    // reference tile and cut windows where its tiles lay.
    const enrolment own = enrol(qv_fuzz::fixed_finger(), 2);
    if (own.ok) {
        put("verification_builder", "own", own.header);
        put("validation_driver", "own", join(own.header, own.moc_template));
        const bytes own_orientation = qv_test::orientation_header_from_enrolment(own.header);
        // An empty result means that no orientation header could be made from this enrolment, and
        // then no seed is written.
        if (!own_orientation.empty()) put("verification_builder", "own-orientation", own_orientation);
    }

    // Small images: every size where a rule changes, with no offset and no
    // patch, for each call and both enrolments; a few patched ones.
    const char* const calls[4] = {"enrol", "quality", "verify", "validate"};
    // The bound 7 matches the number of rule sizes in the small-image target, which takes this
    // byte modulo that number. A size added there gets no seed until this bound grows too.
    for (std::uint8_t size = 0; size < 7; ++size)
        for (std::uint8_t call = 0; call < 4; ++call)
            for (std::uint8_t orientation : {0, 0x80}) {
                // The target reads flag 0x80 only for calls 2 and 3, so for the first two calls an
                // orientation seed would repeat the plain one.
                if (call < 2 && orientation != 0) continue;
                // The target subtracts 4 from each 3-bit offset, so 4 stands for no offset, and
                // the call sits in the top two bits. Call 3 gives 4 + 32 + 192 = 0xE4.
                const std::uint8_t offsets = static_cast<std::uint8_t>(4 | 4 << 3 | call << 6);
                // Five bytes are the shortest input the target accepts and leave no bytes for a
                // patch. In 0x12, the low four bits give finger position 2, and the next three
                // shift the far value right by 1.
                put("small_image_exports",
                    std::string(calls[call]) + "-" + std::to_string(size) + (orientation ? "-orientation" : ""),
                    {size, offsets, static_cast<std::uint8_t>(orientation | 0x12), 0, 0});
            }
    // Position 0x0240 is 576, times 8 is pixel 4608: row 35, column 93 of the 129-wide image.
    // Three black and three white pixels are written from there.
    put("small_image_exports", "enrol-129x144-patched", {1, 4 | 4 << 3, 0x12, 0x02, 0x40, 0, 0, 0, 255, 255, 255});
    // Offsets of 3 mean -1, so this is a 179 x 179 image for the verification call, just under the
    // 180 x 180 rule.
    put("small_image_exports", "verify-180x180-smaller", {2, 3 | 3 << 3 | 2 << 6, 0x02, 0, 0});
}

#if QV_FUZZ_WITH_TOOL
void le16(bytes* b, std::uint32_t v) { b->push_back(v & 0xFF); b->push_back((v >> 8) & 0xFF); }
// Low half first, then high half: 19685 is 0x4CE5 and becomes E5 4C 00 00.
void le32(bytes* b, std::uint32_t v) { le16(b, v & 0xFFFF); le16(b, v >> 16); }

// Uncompressed TIFF, one strip, 8 or 16-bit gray, little-endian.
bytes tiff(std::uint32_t w, std::uint32_t h, std::uint32_t bits) {
    const std::uint32_t data_bytes = w * h * bits / 8;
    bytes b{'I', 'I', 42, 0};
    le32(&b, 8);
    const std::uint32_t entries = 8;
    // The directory follows the 8-byte file header: a 2-byte count, 8 entries of 12 bytes and a
    // 4-byte link, so the pixels start at 110. An entry added below needs the count raised as
    // well, or this offset points into the directory.
    const std::uint32_t data_offset = 8 + 2 + entries * 12 + 4;
    le16(&b, entries);
    auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t value) {
        le16(&b, tag);
        le16(&b, type);
        le32(&b, 1);
        // The value field has 4 bytes whatever the type. A 16-bit value (type 3) takes the first
        // two, and the other two are padding.
        if (type == 3) { le16(&b, value); le16(&b, 0); } else le32(&b, value);
    };
    // TIFF wants the tags in ascending order. Rows per strip (278) equals the height, which makes
    // the image a single strip, and photometric value 1 (262) means that 0 is black.
    entry(256, 3, w);
    entry(257, 3, h);
    entry(258, 3, bits);
    entry(259, 3, 1);
    entry(262, 3, 1);
    entry(273, 4, data_offset);
    entry(278, 3, h);
    entry(279, 4, data_bytes);
    // A zero link ends the list of directories.
    le32(&b, 0);
    for (std::uint32_t i = 0; i < data_bytes; ++i) b.push_back(static_cast<std::uint8_t>(i * 7));
    return b;
}

// Bottom-up BMP, 8-bit with a gray palette or 24-bit.
bytes bmp(std::uint32_t w, std::uint32_t h, std::uint32_t bits) {
    // BMP rows are padded to a multiple of 4 bytes: 5 pixels of 8 bits take (40 + 31) / 32 * 4 = 8
    // bytes, 3 pixels of 24 bits take 12.
    const std::uint32_t stride = (bits * w + 31) / 32 * 4;
    const std::uint32_t palette = bits == 8 ? 1024 : 0;
    // Pixels start after the 14-byte file header, the 40-byte info header and the palette: 1078
    // with a palette, 54 without.
    const std::uint32_t offset = 14 + 40 + palette;
    bytes b{'B', 'M'};
    le32(&b, offset + stride * h);
    le32(&b, 0);
    le32(&b, offset);
    le32(&b, 40);
    le32(&b, w);
    // A positive height is what marks the rows as bottom-up.
    le32(&b, h);
    le16(&b, 1);
    le16(&b, bits);
    le32(&b, 0);
    le32(&b, stride * h);
    // Pixels per metre, across and down; 19685 is 500 dpi.
    le32(&b, 19685);
    le32(&b, 19685);
    le32(&b, bits == 8 ? 256 : 0);
    le32(&b, 0);
    // Entries are blue, green, red and a reserved byte; equal colours make index i the gray level
    // i.
    for (std::uint32_t i = 0; i < palette / 4; ++i) {
        b.push_back(static_cast<std::uint8_t>(i));
        b.push_back(static_cast<std::uint8_t>(i));
        b.push_back(static_cast<std::uint8_t>(i));
        b.push_back(0);
    }
    // The pattern runs through the row padding too, so padding bytes are not zero as a rule.
    for (std::uint32_t i = 0; i < stride * h; ++i) b.push_back(static_cast<std::uint8_t>(i * 5));
    return b;
}

void image_seeds() {
    qvtool::gray_image g;
    g.width = 9;
    g.height = 7;
    // 63 pixels, the largest 62 * 4 = 248, so no value wraps.
    for (std::uint32_t i = 0; i < g.width * g.height; ++i) g.pixels.push_back(static_cast<std::uint8_t>(i * 4));
    put("read_pnm", "p5", qvtool::encode_pgm(g));
    // A comment line and a maximum of 15, so that the reader meets both comment skipping and a
    // range other than 0..255.
    const std::string p2 = "P2\n# gray\n3 2\n15\n0 5 10\n15 3 7\n";
    put("read_pnm", "p2", bytes(p2.begin(), p2.end()));
    // A maximum above 255 means two bytes per sample: 2 x 2 pixels x 3 channels x 2 bytes are the
    // 24 bytes added below.
    bytes p6{'P', '6', '\n', '2', ' ', '2', '\n', '6', '5', '5', '3', '5', '\n'};
    for (int i = 0; i < 24; ++i) p6.push_back(static_cast<std::uint8_t>(i * 10));
    put("read_pnm", "p6-16bit", p6);
    const std::string p1 = "P1\n4 2\n0 1 0 1\n1 0 1 0\n";
    put("read_pnm", "p1", bytes(p1.begin(), p1.end()));
    put("read_png", "gray", qvtool::encode_png_gray(g.pixels.data(), g.width, g.height));
    bytes rgb(3 * 4 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 9);
    put("read_png", "rgb", qvtool::encode_png_rgb(rgb.data(), 4, 3));
    put("read_tiff", "gray8", tiff(5, 4, 8));
    put("read_tiff", "gray16", tiff(3, 3, 16));
    // Both BMP sizes leave 3 bytes of padding in each row, so neither can be read as tightly
    // packed pixels.
    put("read_bmp", "gray8", bmp(5, 3, 8));
    put("read_bmp", "rgb24", bmp(3, 2, 24));
}
#endif

#if QV_FUZZ_WITH_CARD
// Sessions of the card: start record byte, then framed messages.
void card_seeds() {
    const card_test::enrolment& e = card_test::generated_enrolment();
    // Frames a session: the start byte, then each message after its length in two bytes, high byte
    // first. Messages must therefore stay below 65536 bytes.
    const auto session = [](std::uint8_t start, const std::vector<bytes>& messages) {
        bytes out{start};
        for (const bytes& m : messages) {
            out.push_back(static_cast<std::uint8_t>(m.size() >> 8));
            out.push_back(static_cast<std::uint8_t>(m.size()));
            out.insert(out.end(), m.begin(), m.end());
        }
        return out;
    };
    const bytes select = card_test::hex("00 A4 04 0C 07 F0 51 56 4D 4F 43 01");
    const bytes verify = qvcard::build_command(0, 0x21, 0, 0x81, card_test::biometric_field(e.genuine), 0);
    const bytes wrong = qvcard::build_command(0, 0x21, 0, 0x81, card_test::biometric_field(e.impostor), 0);
    // This local list hides the function enrol within card_seeds. The session sends the template,
    // then the header as a chain of commands, then 00 44 00 00, and verifies only after that. The
    // leading one-byte message is too short for a command, which has at least four header bytes.
    std::vector<bytes> enrol{{0x01}, select, qvcard::build_command(0, 0xDA, 0, 0xC6, e.moc_template, 0)};
    for (const bytes& c : qvcard::build_chain(0, 0xDA, 0, 0xC5, e.header, 0)) enrol.push_back(c);
    enrol.push_back(card_test::hex("00 44 00 00"));
    enrol.push_back(verify);
    enrol.push_back(card_test::hex("00 CA DF 20 00"));
    put("card_apdu", "enrol-and-verify", session(0, enrol));
    std::vector<bytes> chained{select};
    for (const bytes& c : qvcard::build_chain(0, 0x21, 0, 0x81, card_test::biometric_field(e.genuine), 0)) chained.push_back(c);
    put("card_apdu", "chained-verify", session(2, chained));
    // Two mismatching attempts, then a VERIFY without data, which in ISO 7816 asks for the
    // verification state, and a matching attempt after a new selection.
    put("card_apdu", "failures", session(2, {select, wrong, wrong, card_test::hex("00 21 00 81"), {0x02}, select, verify}));
    put("card_apdu", "blocked", session(3, {select, verify, card_test::hex("00 CA 00 C5 00"), {0x04}}));
    put("card_apdu", "refusing-store", session(5, {select, card_test::hex("00 44 00 00"), verify}));
    // A card with an issuer key (start byte bit 3): challenge, a signature
    // that fails, enrolment refused.
    put("card_apdu", "issuer", session(8, {select, card_test::hex("00 84 00 00 20"),
                                           qvcard::build_command(0, 0x82, 0, 0, bytes(64, 0x11), 0),
                                           qvcard::build_command(0, 0xDA, 0, 0xC6, e.moc_template, 0),
                                           card_test::hex("00 44 00 00")}));
    // After a successful verification and the object reads, another application name is selected,
    // and the last command asks for the verification state again.
    put("card_apdu", "proof-and-objects",
        session(2, {select, verify, qvcard::build_command(0, 0x88, 0, 0, bytes(16, 0x22), 256),
                    card_test::hex("00 CA DF 21 00"), card_test::hex("00 CA 7F 61 00"),
                    card_test::hex("00 A4 04 00 05 A0 00 00 00 01"), card_test::hex("00 21 00 81")}));
    put("card_apdu", "one-byte-messages", session(1, {{0x05}, {0xFF}, {0x00}, {0x01}, {0x04}, select, {0x02}}));
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    // Must be set before any seed function runs, since put builds each path from it.
    g_root = argv[1];
    mkdir(g_root.c_str(), 0755);
    library_seeds();
#if QV_FUZZ_WITH_TOOL
    image_seeds();
#endif
#if QV_FUZZ_WITH_CARD
    card_seeds();
#endif
    // Reached even when some files could not be opened; the count is what shows it.
    std::printf("make_seeds: %d seed files in %s\n", g_written, g_root.c_str());
    return 0;
}
