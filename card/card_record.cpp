#include "card_record.h"

#include <zlib.h>

#include "inspect/inspect.h"

namespace qvcard {

namespace {

constexpr std::uint8_t MAGIC[8] = {'Q', 'V', 'C', 'A', 'R', 'D', 0x01, 0x00};
constexpr std::size_t FIXED_PART = 16;
constexpr std::size_t CHECKSUM = 4;

std::uint32_t checksum(const std::uint8_t* data, std::size_t size) {
    return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(size)));
}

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
    return true;
}

}  // namespace

bool card_record::operator==(const card_record& other) const {
    return life_cycle == other.life_cycle && tries_left == other.tries_left && tries_maximum == other.tries_maximum &&
           moc_template == other.moc_template && header == other.header;
}

std::string template_problem(const std::vector<std::uint8_t>& moc_template) {
    if (moc_template.size() < qv::TEMPLATE_PREFIX_BYTES) return "a template has at least 5 bytes";
    if (moc_template.size() > MAXIMUM_TEMPLATE) return "template larger than the card's 4096 bytes";
    if (moc_template[0] == qv::RAW_TEMPLATE_MARK) return "";  // raw form: its comparison checks its size
    std::uint32_t tag = 0, length = 0;
    std::size_t end = 0;
    const std::uint8_t* value = nullptr;
    if (!first_element(moc_template, &tag, &end, &value, &length) || tag != qv::TEMPLATE_TAG)
        return "a template is one C6 element or a raw template starting 00";
    if (end != moc_template.size()) return "bytes after the template's C6 element";
    if (length == 0 || value[0] != qv::FORMAT_VERSION) return "the template's value does not start with its version 03";
    return "";
}

std::string header_problem(const std::vector<std::uint8_t>& header) {
    if (header.size() > MAXIMUM_HEADER) return "header larger than the card's 256 bytes";
    std::uint32_t tag = 0, length = 0;
    std::size_t end = 0;
    const std::uint8_t* value = nullptr;
    if (!first_element(header, &tag, &end, &value, &length) || tag != qv::HEADER_TAG) return "a header is one C5 element";
    // Only the subtype trailer may follow the header element.
    const std::size_t rest = header.size() - end;
    if (rest != 0 && !(rest == 3 && header[end] == qv::SUBTYPE_TAG && header[end + 1] == 0x01))
        return "only the subtype C2 01 xx may follow the header's C5 element";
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

std::vector<std::uint8_t> serialise_record(const card_record& record) {
    std::vector<std::uint8_t> out(MAGIC, MAGIC + sizeof MAGIC);
    out.push_back(record.life_cycle);
    out.push_back(record.tries_left);
    out.push_back(record.tries_maximum);
    out.push_back(0);
    put16(&out, record.moc_template.size());
    put16(&out, record.header.size());
    out.insert(out.end(), record.moc_template.begin(), record.moc_template.end());
    out.insert(out.end(), record.header.begin(), record.header.end());
    const std::uint32_t sum = checksum(out.data(), out.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>((sum >> shift) & 0xFFu));
    return out;
}

std::string parse_record(const std::vector<std::uint8_t>& bytes, card_record* record) {
    if (bytes.size() < FIXED_PART + CHECKSUM) return "shorter than a state record";
    for (std::size_t i = 0; i < sizeof MAGIC; ++i)
        if (bytes[i] != MAGIC[i]) return "not a card state file of this version";
    const std::size_t template_length = get16(&bytes[12]), header_length = get16(&bytes[14]);
    if (bytes.size() != FIXED_PART + template_length + header_length + CHECKSUM) return "its length does not match its contents";
    const std::size_t body = bytes.size() - CHECKSUM;
    const std::uint32_t stored = static_cast<std::uint32_t>(bytes[body]) << 24 | static_cast<std::uint32_t>(bytes[body + 1]) << 16 |
                                 static_cast<std::uint32_t>(bytes[body + 2]) << 8 | bytes[body + 3];
    if (stored != checksum(bytes.data(), body)) return "checksum mismatch";
    if (bytes[11] != 0) return "reserved byte not 0";
    card_record r;
    r.life_cycle = bytes[8];
    r.tries_left = bytes[9];
    r.tries_maximum = bytes[10];
    const auto t = bytes.begin() + static_cast<std::ptrdiff_t>(FIXED_PART);
    r.moc_template.assign(t, t + static_cast<std::ptrdiff_t>(template_length));
    r.header.assign(t + static_cast<std::ptrdiff_t>(template_length),
                    t + static_cast<std::ptrdiff_t>(template_length + header_length));
    const std::string problem = record_problem(r);
    if (!problem.empty()) return problem;
    *record = std::move(r);
    return "";
}

}  // namespace qvcard
