// What the card keeps across power cycles: life cycle, retry counter,
// template and header; its checks and its byte layout in the state file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "card_profile.h"

namespace qvcard {

struct card_record {
    std::uint8_t life_cycle = LIFE_CYCLE_INITIALISATION;
    std::uint8_t tries_left = DEFAULT_TRIES;
    std::uint8_t tries_maximum = DEFAULT_TRIES;
    std::vector<std::uint8_t> moc_template;  // empty: nothing enrolled
    std::vector<std::uint8_t> header;        // empty: no header stored

    bool operator==(const card_record& other) const;
    bool operator!=(const card_record& other) const { return !(*this == other); }
};

// Why a template or a header is refused, or "" when the card accepts it.
// A template is one complete C6 element (value starting with 03) or a raw
// template (first byte 00); a header is what the library's header reader
// accepts, as one C5 element optionally followed by the subtype C2 01 xx.
std::string template_problem(const std::vector<std::uint8_t>& moc_template);
std::string header_problem(const std::vector<std::uint8_t>& header);
// The whole record: states, counter and both objects.
std::string record_problem(const card_record& record);

// State file layout: "QVCARD" 01 00, life cycle, tries left, tries maximum,
// 00, template length and header length (16 bits each, most significant
// byte first), the template, the header, then the CRC-32 of everything
// before it (most significant byte first).
std::vector<std::uint8_t> serialise_record(const card_record& record);

// Strict reader of that layout: every byte is checked, the objects must
// pass the card's own checks.  Returns "" and fills the record, or the
// reason the bytes are refused.
std::string parse_record(const std::vector<std::uint8_t>& bytes, card_record* record);

}  // namespace qvcard
