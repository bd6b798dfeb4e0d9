// What the card keeps across power cycles: life cycle, retry counter,
// template, header, serial and the issuer's public key; its checks; its
// byte layout in the state file, sealed by a keyed MAC; and the card's
// secrets (the MAC key and the card's signing key), kept in a file of
// their own.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "card_crypto.h"
#include "card_profile.h"

namespace qvcard {

struct card_record {
    std::uint8_t life_cycle = LIFE_CYCLE_INITIALISATION;
    std::uint8_t tries_left = DEFAULT_TRIES;
    std::uint8_t tries_maximum = DEFAULT_TRIES;
    std::vector<std::uint8_t> moc_template;  // empty: nothing enrolled
    std::vector<std::uint8_t> header;        // empty: no header stored
    card_serial serial{};
    bool has_issuer = false;  // enrolment needs the issuer's authentication
    public_key issuer{};

    bool operator==(const card_record& other) const;
    bool operator!=(const card_record& other) const { return !(*this == other); }
};

// The card's secrets, generated with the card.
struct card_keys {
    std::array<std::uint8_t, MAC_KEY_BYTES> mac_key{};
    signing_key signer;
    ~card_keys() { wipe_bytes(mac_key.data(), mac_key.size()); }
    static card_keys generate();
};

// Why a template or a header is refused, or "" when the card accepts it.
// A template is one complete C6 element (value starting with 03) or a raw
// template (first byte 00) that the card's comparison reads without
// complaint; a header is what the library's header reader accepts, as one
// C5 element optionally followed by the subtype C2 01 xx.
std::string template_problem(const std::vector<std::uint8_t>& moc_template);
std::string header_problem(const std::vector<std::uint8_t>& header);
// The whole record: states, counter and both objects.
std::string record_problem(const card_record& record);

// State file layout: "QVCARD" 02 00, life cycle, tries left, tries
// maximum, flags (bit 0: an issuer key), template length and header length
// (16 bits each, most significant byte first), the serial (8 bytes), the
// issuer's public key (32 bytes, zero without one), the template, the
// header, then the MAC of everything before it under the card's MAC key.
std::vector<std::uint8_t> serialise_record(const card_record& record, const card_keys& keys);

// Strict reader of that layout: every byte is checked, the MAC first, the
// objects must pass the card's own checks.  Returns "" and fills the
// record, or the reason the bytes are refused.
std::string parse_record(const std::vector<std::uint8_t>& stored, const card_keys& keys, card_record* record);

// Key file layout: "QVCKEY" 01 00, the MAC key (32 bytes), the seed of the
// card's Ed25519 key (32 bytes).
std::vector<std::uint8_t> serialise_keys(const card_keys& keys);
std::string parse_keys(const std::vector<std::uint8_t>& stored, card_keys* keys);

}  // namespace qvcard
