// The host's side of the card application: the commands of the card's
// profile over any APDU transport (PC/SC in the tool, the card application
// itself in the tests), with an optional trace of every APDU.
#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "apdu.h"
#include "card_crypto.h"
#include "card_profile.h"

namespace qvtool {

using qvcard::bytes;
using qvcard::trace_text;

// A reader or card problem; `status` is the tool's exit status for it.
struct card_error : std::runtime_error {
    card_error(const std::string& message, int exit_status) : std::runtime_error(message), status(exit_status) {}
    int status;
};
constexpr int EXIT_CARD = 6;     // no reader, no card, transmission failed, unexpected answer, a bad proof
constexpr int EXIT_BLOCKED = 7;  // card verify: the card is blocked, no tries left

class apdu_transport {
public:
    virtual ~apdu_transport() = default;
    // One command APDU, its response APDU; throws card_error when the
    // transmission itself fails.
    virtual bytes transmit(const bytes& command) = 0;
};

// How data fields longer than a short APDU travel: extended length, a
// chain of short commands, or extended with a fall-back to chaining when
// the card answers 6700 to it.  A failed transmission is never repeated:
// the card may have executed the command (a VERIFY counts a try).
enum class apdu_mode { automatic, extended, chaining };

// "9000 success", "63C4 verification failed, 4 tries left" and so on.
std::string status_text(std::uint16_t sw);

class card_client {
public:
    using trace_sink = std::function<void(const std::string&)>;
    card_client(apdu_transport* transport, apdu_mode mode, trace_sink trace = nullptr);

    // Selects the application; throws card_error unless it answers 9000.
    void select();
    qvcard::card_status status();
    // Writes the template (OBJECT_TEMPLATE) or the header (OBJECT_HEADER);
    // returns the status word.
    std::uint16_t put_object(std::uint16_t object, const bytes& value);
    std::uint16_t activate();
    // The stored header; throws card_error when the card has none.
    bytes read_header();
    // VERIFY with 7F2E { 81 data }; the status word.
    std::uint16_t verify(const bytes& verification_data);

    // The card's serial and public key (GET DATA DF21).
    struct identity {
        qvcard::card_serial serial{};
        qvcard::public_key key{};
    };
    identity read_identity();
    // GET CHALLENGE, then EXTERNAL AUTHENTICATE with the issuer's
    // signature over it; throws card_error unless the card accepts it.
    void authenticate_issuer(const qvcard::signing_key& issuer);
    // INTERNAL AUTHENTICATE of a fresh random challenge after a match,
    // checked with `trusted` (the card's public key as the host knows it).
    // The card's answer, or card_error: 6982 (no match in this session), a
    // malformed answer, another serial, or a signature that does not
    // verify (a card fault: not the card whose key the host holds).
    struct proof {
        std::uint8_t tries_left = 0;
    };
    proof prove_match(const identity& trusted);
    // The biometric information template group (GET DATA 7F61).
    bytes read_biometric_group();
    // Size of the last command APDU sent (of a chain: all its commands).
    std::size_t last_command_bytes() const { return last_command_bytes_; }
    std::size_t last_command_count() const { return last_command_count_; }

    bytes send(const bytes& command);

private:
    bytes send_data(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const bytes& data, std::uint32_t expected);

    apdu_transport* transport_;
    apdu_mode mode_;
    trace_sink trace_;
    std::size_t last_command_bytes_ = 0;
    std::size_t last_command_count_ = 0;
};

}  // namespace qvtool
