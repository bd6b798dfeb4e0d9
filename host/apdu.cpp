/*
 * Converts between APDU byte strings and their fields, and renders them as hex for traces.
 * parse_command tells the cases apart by the total length and the first byte after the four header
 * bytes, and build_command writes the same layouts. build_chain cuts long data into pieces and
 * passes each through build_command. No state is kept between calls.
 */
#include "apdu.h"

#include <algorithm>
#include <stdexcept>

#include "byte_files.h"
#include "internal_api/internal_api.h"

namespace qvcard {

// Fields are filled as parsing goes, so after a false return `out` may already hold the header
// bytes and the extended flag; rely on it only when the result is true.
bool parse_command(const std::uint8_t* apdu, std::size_t length, command_apdu* out) {
    *out = command_apdu{};
    if (apdu == nullptr || length < 4) return false;
    out->cla = apdu[0];
    out->ins = apdu[1];
    out->p1 = apdu[2];
    out->p2 = apdu[3];
    if (length == 4) return true;  // case 1
    const std::size_t body = length - 4;
    const std::uint8_t* b = apdu + 4;
    if (body == 1) {  // case 2, short Le
        out->has_le = true;
        out->expected = b[0] == 0 ? 256u : b[0];
        return true;
    }
    // A nonzero first byte is Lc, and the body size settles whether Le follows. For 00 A4 04 00 02
    // AA BB 00 the body is 4 bytes, 2 + Lc, so the last byte is Le and `expected` becomes 256.
    if (b[0] != 0) {  // short Lc
        const std::size_t lc = b[0];
        if (body == 1 + lc) {
        } else if (body == 2 + lc) {
            out->has_le = true;
            out->expected = b[1 + lc] == 0 ? 256u : b[1 + lc];
        } else {
            return false;
        }
        out->data.assign(b + 1, b + 1 + lc);
        out->has_data = true;
        return true;
    }
    // Extended: 00 then two bytes of Le (case 2) or of Lc.
    if (body < 3) return false;
    out->extended = true;
    // High byte first: 01 00 gives 256. The value is Le when the body ends here and Lc when more
    // bytes follow.
    const std::size_t first = static_cast<std::size_t>(b[1]) << 8 | b[2];
    if (body == 3) {
        out->has_le = true;
        out->expected = first == 0 ? 65536u : static_cast<std::uint32_t>(first);
        return true;
    }
    const std::size_t lc = first;
    if (lc == 0) return false;
    if (body == 3 + lc) {
    } else if (body == 5 + lc) {
        const std::size_t le = static_cast<std::size_t>(b[3 + lc]) << 8 | b[4 + lc];
        out->has_le = true;
        out->expected = le == 0 ? 65536u : static_cast<std::uint32_t>(le);
    } else {
        return false;
    }
    out->data.assign(b + 3, b + 3 + lc);
    out->has_data = true;
    return true;
}

bytes build_command(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                    const bytes& data, std::uint32_t expected, bool extended) {
    bytes apdu{cla, ins, p1, p2};
    const bool use_extended = extended || data.size() > 255 || expected > 256;
    if (!use_extended) {
        if (!data.empty()) {
            apdu.push_back(static_cast<std::uint8_t>(data.size()));
            apdu.insert(apdu.end(), data.begin(), data.end());
        }
        // Ne 256 is cut to 00 here, which parse_command reads back as 256.
        if (expected > 0) apdu.push_back(static_cast<std::uint8_t>(expected & 0xFFu));
        return apdu;
    }
    if (!data.empty()) {
        apdu.push_back(0);
        apdu.push_back(static_cast<std::uint8_t>(data.size() >> 8));
        apdu.push_back(static_cast<std::uint8_t>(data.size()));
        apdu.insert(apdu.end(), data.begin(), data.end());
    }
    if (expected > 0) {
        // With data, the 00 before Lc already marks the extended form; without data, Le has to
        // bring its own. Ne 65536 thus ends as 00 00 00 alone but as 00 00 after data.
        if (data.empty()) apdu.push_back(0);
        apdu.push_back(static_cast<std::uint8_t>((expected >> 8) & 0xFFu));
        apdu.push_back(static_cast<std::uint8_t>(expected & 0xFFu));
    }
    return apdu;
}

std::vector<bytes> build_chain(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                               const bytes& data, std::uint32_t expected) {
    std::vector<bytes> chain;
    std::size_t done = 0;
    // The body runs once even for empty data, so the chain holds at least one command. 600 bytes
    // give parts of 255, 255 and 90; 510 give two full parts and no empty third.
    do {
        const std::size_t n = std::min<std::size_t>(255, data.size() - done);
        const bool last = done + n == data.size();
        const bytes part(data.begin() + static_cast<std::ptrdiff_t>(done),
                         data.begin() + static_cast<std::ptrdiff_t>(done + n));
        // Only the last command asks for an answer, capped at 256 so that Ne cannot push it into
        // the extended form.
        chain.push_back(build_command(last ? cla : static_cast<std::uint8_t>(cla | 0x10u), ins, p1, p2, part,
                                      last ? std::min<std::uint32_t>(expected, 256) : 0));
        done += n;
    } while (done < data.size());
    return chain;
}

bytes build_response(const bytes& data, std::uint16_t status) {
    bytes response = data;
    response.push_back(static_cast<std::uint8_t>(status >> 8));
    response.push_back(static_cast<std::uint8_t>(status & 0xFFu));
    return response;
}

bytes build_response(std::uint16_t status) { return build_response(bytes{}, status); }

std::uint16_t status_of(const bytes& response) {
    if (response.size() < 2) return 0;
    return static_cast<std::uint16_t>(response[response.size() - 2] << 8 | response.back());
}

std::string trace_text(bool command, const bytes& apdu) {
    const std::string hex = qvtool::format_hex(apdu);
    std::string text = command ? "> " : "< ";
    for (std::size_t i = 0; i < hex.size(); ++i) {
        text += hex[i];
        if (hex[i] == '\n' && i + 1 < hex.size()) text += "  ";
    }
    // format_hex gives no text, and so no newline, for zero bytes; the line still has to end.
    if (apdu.empty()) text += "\n";
    return text;
}

bytes tlv(std::uint32_t tag, const bytes& value) {
    // The library's own element writer, so the card and the host write
    // lengths exactly as the library does.
    std::uint8_t* element = nullptr;
    std::uint32_t length = 0;
    if (qv::append_tlv(nullptr, 0, tag, static_cast<std::uint32_t>(value.size()), value.empty() ? nullptr : value.data(),
                       &element, &length) != QV_OK)
        throw std::length_error("element too large or out of memory");
    // Copied out first, because the element's buffer is given back to the library on the next
    // line.
    bytes out(element, element + length);
    qv::qv_release(element);
    return out;
}

}  // namespace qvcard
