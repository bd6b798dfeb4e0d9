/*
 * Checks the card's record and turns it and the card's keys into bytes and back. Writing puts a
 * fixed part first, then the template, the header and a MAC over everything before it. Reading
 * checks length and MAC before it interprets a field, then runs record_problem, which applies the
 * template and header checks to the objects present. Templates are tested by running the card's
 * own comparison on empty probe data. The checkers and readers return an empty string for success
 * and otherwise the reason for refusal.
 */
#include "card_record.h"

#include <algorithm>

#include "card_core.h"

#include "internal_api/internal_api.h"

namespace qvcard {

namespace {

constexpr std::uint8_t MAGIC[8] = {'Q', 'V', 'C', 'A', 'R', 'D', 0x02, 0x00};
// The serial follows 8 magic bytes, 4 single-byte fields and 2 lengths of 2 bytes: 8 + 4 + 4 = 16.
// With 8 serial bytes and a 32-byte key, the issuer starts at 24 and the template at 56.
constexpr std::size_t SERIAL_AT = 16;
constexpr std::size_t ISSUER_AT = SERIAL_AT + SERIAL_BYTES;
constexpr std::size_t FIXED_PART = ISSUER_AT + PUBLIC_KEY_BYTES;
constexpr std::uint8_t FLAG_ISSUER = 0x01;

constexpr std::uint8_t KEY_MAGIC[8] = {'Q', 'V', 'C', 'K', 'E', 'Y', 0x01, 0x00};
constexpr std::size_t KEY_FILE_BYTES = sizeof KEY_MAGIC + MAC_KEY_BYTES + SEED_BYTES;

// Verification data that every comparison reads without complaint: the
// card tries a template against these before it stores it, so that a
// template every genuine attempt would be refused with cannot be stored.
// Tile form: eight empty windows, no pair table.  Orientation form: empty
// pair, angle and strength elements.  Raw form: six empty windows.
bytes tile_probe() {
    // The version byte comes first in the outer value and the windows element is nested after it;
    // the outer length is therefore known only once the inner element is built.
    bytes value{qv::FORMAT_VERSION};
    const bytes windows = tlv(qv::TILE_ELEMENT_TAG, bytes(qv::STORED_TILES * qv::WINDOW_BYTES, 0));
    value.insert(value.end(), windows.begin(), windows.end());
    return tlv(qv::VERIFICATION_TAG, value);
}
// Each tag is followed by a zero length. Pair, angle, strength is the order is_orientation_data
// looks for, so changing it would send this probe to the tile comparison instead.
bytes orientation_probe() {
    return tlv(qv::VERIFICATION_TAG, bytes{qv::FORMAT_VERSION, qv::PAIR_ELEMENT_TAG, 0, qv::ANGLE_ELEMENT_TAG, 0,
                                           qv::STRENGTH_ELEMENT_TAG, 0});
}

// The comparison VERIFY runs, so a stored template is one it can read.
bool comparison_reads(const bytes& moc_template, const bytes& data) {
    // Only the return code counts. The score is ignored, since an empty probe need not match, only
    // be readable.
    card_core_decision decision{};
    return card_core_compare(moc_template.data(), static_cast<std::uint32_t>(moc_template.size()), data.data(),
                             static_cast<std::uint32_t>(data.size()), &decision) == CARD_CORE_OK;
}

// Keeps the low 16 bits, most significant byte first: 300 is written as 01 2C, and get16 gives
// back 1 * 256 + 44. Larger values would lose their high bits, but record_problem limits templates
// to 4096 bytes and headers to 256.
void put16(std::vector<std::uint8_t>* out, std::size_t v) {
    out->push_back(static_cast<std::uint8_t>((v >> 8) & 0xFFu));
    out->push_back(static_cast<std::uint8_t>(v & 0xFFu));
}

std::size_t get16(const std::uint8_t* p) { return static_cast<std::size_t>(p[0]) << 8 | p[1]; }

// The element at the start of the bytes, and where it ends; false when it
// cannot be read.
bool first_element(const std::vector<std::uint8_t>& bytes, std::uint32_t* tag, std::size_t* end,
                   const std::uint8_t** value, std::uint32_t* length) {
    if (bytes.empty()) return false;
    if (qv::read_tlv_header(bytes.data(), bytes.data() + bytes.size(), tag, length, value) != QV_OK) return false;
    *end = static_cast<std::size_t>(*value - bytes.data()) + *length;
    // The end counts from the start of the buffer, tag and length bytes included: for C6 26 and 38
    // value bytes, the value is at offset 2 and the end is 40.
    return true;
}

}  // namespace

// Compares every field of card_record. A new field must be added here too, or records that differ
// only in it would count as equal.
bool card_record::operator==(const card_record& other) const {
    return life_cycle == other.life_cycle && tries_left == other.tries_left && tries_maximum == other.tries_maximum &&
           moc_template == other.moc_template && header == other.header && serial == other.serial &&
           has_issuer == other.has_issuer && issuer == other.issuer;
}

card_keys card_keys::generate() {
    card_keys k;
    random_bytes(k.mac_key.data(), k.mac_key.size());
    k.signer = signing_key::generate();
    return k;
}

// The size limits come first, so the later look at byte 0 has a byte to read. That byte then picks
// the raw or the C6 route, as it does in the core's comparison_kind.
std::string template_problem(const std::vector<std::uint8_t>& moc_template) {
    if (moc_template.size() < qv::TEMPLATE_PREFIX_BYTES) return "a template has at least 5 bytes";
    if (moc_template.size() > MAXIMUM_TEMPLATE) return "template larger than the card's 4096 bytes";
    if (moc_template[0] == qv::RAW_TEMPLATE_MARK) {
        if (!comparison_reads(moc_template, bytes(qv::RAW_VERIFICATION_BYTES, 0)))
            return "the card's comparison cannot read the raw template";
        return "";
    }
    std::uint32_t tag = 0, length = 0;
    std::size_t end = 0;
    const std::uint8_t* value = nullptr;
    if (!first_element(moc_template, &tag, &end, &value, &length) || tag != qv::TEMPLATE_TAG)
        return "a template is one C6 element or a raw template starting 00";
    // The element must fill the buffer exactly: one that ends at 40 in a 41-byte template is
    // refused.
    if (end != moc_template.size()) return "bytes after the template's C6 element";
    if (length == 0 || value[0] != qv::FORMAT_VERSION) return "the template's value does not start with its version 03";
    // One readable form is enough, because a template may serve only tile or only orientation
    // data. The orientation probe runs only when the tile probe has failed.
    if (!comparison_reads(moc_template, tile_probe()) && !comparison_reads(moc_template, orientation_probe()))
        return "the card's comparison cannot read the template";
    return "";
}

// An empty header is refused here, as it has no first element; record_problem skips this call when
// no header is stored.
std::string header_problem(const std::vector<std::uint8_t>& header) {
    if (header.size() > MAXIMUM_HEADER) return "header larger than the card's 256 bytes";
    std::uint32_t tag = 0, length = 0;
    std::size_t end = 0;
    const std::uint8_t* value = nullptr;
    if (!first_element(header, &tag, &end, &value, &length) || tag != qv::HEADER_TAG) return "a header is one C5 element";
    // Only the subtype trailer may follow the header element.
    const std::size_t rest = header.size() - end;
    // The test for exactly 3 remaining bytes comes before the indexing, so header[end + 1] exists
    // when it is read.
    if (rest != 0 && !(rest == 3 && header[end] == qv::SUBTYPE_TAG && header[end + 1] == 0x01))
        return "only the subtype C2 01 xx may follow the header's C5 element";
    // The parsed fields are dropped; only the reader's verdict matters.
    qv::parsed_header parsed;
    qv::reset_parsed_header(&parsed);
    if (qv::parse_enrolment_header(header.data(), static_cast<std::uint32_t>(header.size()), &parsed) != QV_OK)
        return "the header reader refuses the header";
    return "";
}

std::string record_problem(const card_record& record) {
    if (record.life_cycle != LIFE_CYCLE_INITIALISATION && record.life_cycle != LIFE_CYCLE_OPERATIONAL)
        return "unknown life cycle state";
    if (record.tries_maximum == 0 || record.tries_maximum > MAXIMUM_TRIES) return "retry limit outside 1..15";
    // Zero tries left passes, so a card that has used up its tries still has a valid record.
    if (record.tries_left > record.tries_maximum) return "more tries left than the retry limit";
    if (!record.moc_template.empty()) {
        const std::string problem = template_problem(record.moc_template);
        if (!problem.empty()) return problem;
    }
    if (!record.header.empty()) {
        const std::string problem = header_problem(record.header);
        if (!problem.empty()) return problem;
    }
    if (record.life_cycle == LIFE_CYCLE_OPERATIONAL && record.moc_template.empty())
        return "enrolment closed without a template";
    return "";
}

// The order of these writes is the file format: parse_record finds the fields at fixed offsets,
// life cycle at 8, flags at 11, the lengths at 12 and 14.
std::vector<std::uint8_t> serialise_record(const card_record& record, const card_keys& keys) {
    std::vector<std::uint8_t> out(MAGIC, MAGIC + sizeof MAGIC);
    out.push_back(record.life_cycle);
    out.push_back(record.tries_left);
    out.push_back(record.tries_maximum);
    out.push_back(record.has_issuer ? FLAG_ISSUER : 0);
    put16(&out, record.moc_template.size());
    put16(&out, record.header.size());
    out.insert(out.end(), record.serial.begin(), record.serial.end());
    // Zeros hold the place of an absent issuer key, which keeps the template at the same offset in
    // both cases.
    if (record.has_issuer) out.insert(out.end(), record.issuer.begin(), record.issuer.end());
    else out.resize(out.size() + PUBLIC_KEY_BYTES, 0);
    out.insert(out.end(), record.moc_template.begin(), record.moc_template.end());
    out.insert(out.end(), record.header.begin(), record.header.end());
    const auto mac = mac_of(keys.mac_key.data(), out.data(), out.size());
    out.insert(out.end(), mac.begin(), mac.end());
    return out;
}

std::string parse_record(const std::vector<std::uint8_t>& stored, const card_keys& keys, card_record* record) {
    // Tested before the size and the full magic, so that an old file gets this answer and not a
    // general one.
    if (stored.size() >= sizeof MAGIC && std::equal(MAGIC, MAGIC + 6, stored.begin()) && stored[6] == 0x01)
        return "a state file of the first format (a bare checksum, no card keys), which this card cannot trust";
    if (stored.size() < FIXED_PART + MAC_BYTES) return "shorter than a state record";
    if (!std::equal(MAGIC, MAGIC + sizeof MAGIC, stored.begin())) return "not a card state file of this version";
    const std::size_t template_length = get16(&stored[12]), header_length = get16(&stored[14]);
    // An exact match leaves no room for stray bytes. A 200-byte template and a 40-byte header need
    // 56 + 240 bytes plus the MAC.
    if (stored.size() != FIXED_PART + template_length + header_length + MAC_BYTES) return "its length does not match its contents";
    const std::size_t body = stored.size() - MAC_BYTES;
    if (!mac_valid(keys.mac_key.data(), stored.data(), body, stored.data() + body))
        return "its MAC does not match: edited, or not sealed with this card's key";
    if ((stored[11] & ~FLAG_ISSUER) != 0) return "unknown flags";
    // Filled as a local and moved out at the end, so the caller's record stays untouched on a
    // refusal.
    card_record r;
    r.life_cycle = stored[8];
    r.tries_left = stored[9];
    r.tries_maximum = stored[10];
    r.has_issuer = (stored[11] & FLAG_ISSUER) != 0;
    std::copy(&stored[SERIAL_AT], &stored[SERIAL_AT] + SERIAL_BYTES, r.serial.begin());
    std::copy(&stored[ISSUER_AT], &stored[ISSUER_AT] + PUBLIC_KEY_BYTES, r.issuer.begin());
    // serialise_record writes zeros without an issuer; insisting on them here gives each record a
    // single byte form.
    if (!r.has_issuer && std::any_of(r.issuer.begin(), r.issuer.end(), [](std::uint8_t b) { return b != 0; }))
        return "an issuer key without its flag";
    const auto t = stored.begin() + static_cast<std::ptrdiff_t>(FIXED_PART);
    r.moc_template.assign(t, t + static_cast<std::ptrdiff_t>(template_length));
    r.header.assign(t + static_cast<std::ptrdiff_t>(template_length),
                    t + static_cast<std::ptrdiff_t>(template_length + header_length));
    const std::string problem = record_problem(r);
    if (!problem.empty()) return problem;
    *record = std::move(r);
    return "";
}

// Only the seed of the signing key is written; parse_keys rebuilds the signer from it.
std::vector<std::uint8_t> serialise_keys(const card_keys& keys) {
    std::vector<std::uint8_t> out(KEY_MAGIC, KEY_MAGIC + sizeof KEY_MAGIC);
    out.insert(out.end(), keys.mac_key.begin(), keys.mac_key.end());
    out.insert(out.end(), keys.signer.seed(), keys.signer.seed() + SEED_BYTES);
    return out;
}

std::string parse_keys(const std::vector<std::uint8_t>& stored, card_keys* keys) {
    // The exact size makes the fixed offsets below valid, and a refusal leaves the caller's keys
    // unchanged.
    if (stored.size() != KEY_FILE_BYTES || !std::equal(KEY_MAGIC, KEY_MAGIC + sizeof KEY_MAGIC, stored.begin()))
        return "not a card key file of this version";
    std::copy(&stored[sizeof KEY_MAGIC], &stored[sizeof KEY_MAGIC] + MAC_KEY_BYTES, keys->mac_key.begin());
    keys->signer = signing_key::from_seed(&stored[sizeof KEY_MAGIC + MAC_KEY_BYTES], SEED_BYTES);
    return "";
}

}  // namespace qvcard
