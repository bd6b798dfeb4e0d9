/*
 * Turns each operation of the card application into command APDUs and reads the answers back.
 * Everything passes through send, which traces both directions, hands the bytes to the transport
 * and insists on a status word. Writes and the verification go through send_data, which also copes
 * with data too long for one short APDU and may change the shared mode_ while doing so.
 * put_object, activate and verify return the status word for the caller to judge, while the other
 * operations throw card_error unless the card answers success. select comes first, because the
 * later commands address the selected application, and prove_match needs a preceding match.
 */
#include "card_client.h"

#include <cstdio>


namespace qvtool {

using namespace qvcard;

// The two masked tests come before the switch because those status words carry a number in their
// low bits and so match no single case label.
std::string status_text(std::uint16_t sw) {
    char code[8];
    std::snprintf(code, sizeof code, "%04X", sw);
    const std::string c = code;
    // The low four bits are the counter: 63C4 masked with FFF0 gives 63C0, and the remaining 4 is
    // printed as the tries left.
    if ((sw & 0xFFF0u) == SW_VERIFICATION_FAILED_BASE)
        return c + " verification failed, " + std::to_string(sw & 0x0Fu) + " tries left";
    // Here the whole low byte is the number, so 6C1A reads as an object of 26 bytes.
    if ((sw & 0xFF00u) == SW_WRONG_LE_BASE) return c + " wrong Le: the object has " + std::to_string(sw & 0xFFu) + " bytes";
    switch (sw) {
    case SW_OK: return c + " success";
    case SW_AUTHENTICATION_FAILED: return c + " authentication failed";
    case SW_MEMORY_FAILURE: return c + " the card could not store its state";
    case SW_WRONG_LENGTH: return c + " wrong length";
    case SW_LOGICAL_CHANNEL_NOT_SUPPORTED: return c + " logical channel not supported";
    case SW_SECURE_MESSAGING_NOT_SUPPORTED: return c + " secure messaging not supported";
    case SW_LAST_COMMAND_OF_CHAIN_EXPECTED: return c + " last command of the chain expected";
    case SW_CHAINING_NOT_SUPPORTED: return c + " command chaining not supported";
    case SW_SECURITY_STATUS_NOT_SATISFIED: return c + " security status not satisfied (no match or no issuer authentication)";
    case SW_AUTHENTICATION_BLOCKED: return c + " blocked: no tries left";
    case SW_CONDITIONS_NOT_SATISFIED: return c + " conditions of use not satisfied (wrong state)";
    case SW_WRONG_DATA: return c + " incorrect data field";
    case SW_APPLICATION_NOT_FOUND: return c + " application not found";
    case SW_NOT_ENOUGH_MEMORY: return c + " not enough memory on the card";
    case SW_WRONG_P1_P2: return c + " incorrect P1-P2";
    case SW_DATA_NOT_FOUND: return c + " referenced data not found (nothing enrolled)";
    case SW_INS_NOT_SUPPORTED: return c + " instruction not supported";
    case SW_CLA_NOT_SUPPORTED: return c + " class not supported";
    // An unlisted status word is still shown as its four hex digits.
    default: return c;
    }
}

// The transport is kept as a plain pointer and not owned, so it must outlive the client. An empty
// trace is allowed, since send tests it before each call.
card_client::card_client(apdu_transport* transport, apdu_mode mode, trace_sink trace)
    : transport_(transport), mode_(mode), trace_(std::move(trace)) {}

// The command is traced before it is transmitted, so it appears in the trace even when the
// transport throws. The response is traced before its length is checked, so a malformed one can be
// seen too. Callers may rely on at least two bytes coming back, which is what makes status_of and
// the trimming of the last two bytes valid.
bytes card_client::send(const bytes& command) {
    if (trace_) trace_(trace_text(true, command));
    bytes response = transport_->transmit(command);
    if (trace_) trace_(trace_text(false, response));
    if (response.size() < 2) throw card_error("the card answered " + std::to_string(response.size()) + " bytes, no status word", EXIT_CARD);
    return response;
}

// Picks one of three routes. Data of up to 255 bytes with at most 256 expected goes as one short
// command in every mode. Longer data goes as one extended command or as a chain, depending on
// mode_. With 300 bytes in automatic mode, the extended form is tried first, and only a 6700
// answer leads on to the chain.
bytes card_client::send_data(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const bytes& data, std::uint32_t expected) {
    const bool fits_short = data.size() <= 255 && expected <= 256;
    if (fits_short || mode_ != apdu_mode::chaining) {
        const bytes command = build_command(CLA_INTERINDUSTRY, ins, p1, p2, data, expected);
        if (fits_short || mode_ == apdu_mode::extended) {
            last_command_bytes_ = command.size();
            last_command_count_ = 1;
            return send(command);
        }
        // Automatic: extended first; a card that cannot take it answers
        // 6700 having done nothing, and the chain follows.  A transmission
        // that failed is not sent again: the card may have executed it.
        bytes response;
        try {
            response = send(command);
        } catch (const card_error& e) {
            // Rethrown with the same exit status and a hint added. This covers a failed
            // transmission as well as an answer too short to hold a status word, since in both
            // cases it is unknown whether the card acted.
            throw card_error(std::string(e.what()) +
                                 " (not repeated, since the card may have executed it; --apdu chaining avoids extended length)",
                             e.status);
        }
        // Any answer other than 6700 is final, errors included, because the card has then
        // processed the command. Repeating a VERIFY, for example, could use up another try.
        if (status_of(response) != SW_WRONG_LENGTH) {
            last_command_bytes_ = command.size();
            last_command_count_ = 1;
            return response;
        }
        // The change lasts as long as this client, so later long commands go straight to chaining
        // without another refused extended attempt.
        mode_ = apdu_mode::chaining;
    }
    bytes response;
    last_command_bytes_ = 0;
    last_command_count_ = 0;
    // The card's answer to the last command sent stands for the whole chain. The first status
    // other than 9000 ends the loop, so the remaining pieces are not sent and the caller sees the
    // status that stopped it. The counters include the refused command.
    for (const bytes& command : build_chain(CLA_INTERINDUSTRY, ins, p1, p2, data, expected)) {
        response = send(command);
        last_command_bytes_ += command.size();
        ++last_command_count_;
        if (status_of(response) != SW_OK) break;
    }
    return response;
}

void card_client::select() {
    const bytes aid(APPLICATION_ID.begin(), APPLICATION_ID.end());
    const bytes response = send(build_command(CLA_INTERINDUSTRY, INS_SELECT, SELECT_BY_NAME, SELECT_NO_RESPONSE, aid, 0));
    const std::uint16_t sw = status_of(response);
    if (sw != SW_OK) throw card_error("the card has no match-on-card application of ours: " + status_text(sw), EXIT_CARD);
}

// The answer is tag DF20, one length byte, the value and then the status word, which explains the
// 2 + 3 in the expected size. The status word is tested first because a refusal normally carries
// no object. The size test precedes the indexing within the condition, so no byte is read beyond a
// short answer.
card_status card_client::status() {
    const bytes response = send(build_command(CLA_INTERINDUSTRY, INS_GET_DATA, OBJECT_STATUS >> 8, OBJECT_STATUS & 0xFF, {}, 256));
    const std::uint16_t sw = status_of(response);
    if (sw != SW_OK) throw card_error("the card refuses its status: " + status_text(sw), EXIT_CARD);
    if (response.size() != 2 + 3 + CARD_STATUS_LENGTH || response[0] != 0xDF || response[1] != 0x20 ||
        response[2] != CARD_STATUS_LENGTH)
        throw card_error("the card's status object is malformed", EXIT_CARD);
    card_status s;
    s.life_cycle = response[3];
    s.tries_left = response[4];
    s.tries_maximum = response[5];
    // Both lengths are stored high byte first: 01 2C gives 1 * 256 + 44 = 300.
    s.template_length = static_cast<std::uint16_t>(response[6] << 8 | response[7]);
    s.header_length = static_cast<std::uint16_t>(response[8] << 8 | response[9]);
    return s;
}

std::uint16_t card_client::put_object(std::uint16_t object, const bytes& value) {
    return status_of(send_data(INS_PUT_DATA, static_cast<std::uint8_t>(object >> 8), static_cast<std::uint8_t>(object & 0xFFu),
                               value, 0));
}

std::uint16_t card_client::activate() {
    return status_of(send(build_command(CLA_INTERINDUSTRY, INS_ACTIVATE, 0, 0, {}, 0)));
}

// An absent header gets its own message because the remedy is to enrol. The bytes are returned as
// the card sent them, less the two of the status word, and their content is not checked here.
bytes card_client::read_header() {
    const bytes response = send(build_command(CLA_INTERINDUSTRY, INS_GET_DATA, OBJECT_HEADER >> 8, OBJECT_HEADER & 0xFF, {}, 256));
    const std::uint16_t sw = status_of(response);
    if (sw == SW_DATA_NOT_FOUND) throw card_error("the card holds no enrolment header: enrol first", EXIT_CARD);
    if (sw != SW_OK) throw card_error("the card refuses its header: " + status_text(sw), EXIT_CARD);
    return bytes(response.begin(), response.end() - 2);
}

// A failed match is an ordinary result here, returned as a status word and not thrown. Only
// transport trouble or an answer without a status word raises card_error.
std::uint16_t card_client::verify(const bytes& verification_data) {
    const bytes field = tlv(TAG_BIOMETRIC_DATA_TEMPLATE, tlv(TAG_BIOMETRIC_DATA, verification_data));
    return status_of(send_data(INS_VERIFY, 0x00, VERIFY_REFERENCE, field, 0));
}

card_client::identity card_client::read_identity() {
    const bytes response =
        send(build_command(CLA_INTERINDUSTRY, INS_GET_DATA, OBJECT_IDENTITY >> 8, OBJECT_IDENTITY & 0xFF, {}, 256));
    const std::uint16_t sw = status_of(response);
    if (sw != SW_OK) throw card_error("the card gives no identity (serial and public key): " + status_text(sw), EXIT_CARD);
    constexpr std::size_t value = SERIAL_BYTES + PUBLIC_KEY_BYTES;
    // The value's size must equal the single length byte exactly, so the two copies below stay
    // within the response: the serial starts at offset 3 and the key follows it directly.
    if (response.size() != 3 + value + 2 || response[0] != 0xDF || response[1] != 0x21 || response[2] != value)
        throw card_error("the card's identity object is malformed", EXIT_CARD);
    identity id;
    std::copy(response.begin() + 3, response.begin() + 3 + SERIAL_BYTES, id.serial.begin());
    std::copy(response.begin() + 3 + SERIAL_BYTES, response.begin() + 3 + value, id.key.begin());
    return id;
}

// The identity is read before the challenge is requested because ISO 7816-4 promises a challenge
// only for the next command. A command placed between GET CHALLENGE and EXTERNAL AUTHENTICATE
// could void it. The signature covers the serial as well as the challenge, which ties it to this
// one card.
void card_client::authenticate_issuer(const signing_key& issuer) {
    const identity id = read_identity();
    const bytes response = send(build_command(CLA_INTERINDUSTRY, INS_GET_CHALLENGE, 0, 0, {}, CARD_CHALLENGE_BYTES));
    const std::uint16_t sw = status_of(response);
    if (sw != SW_OK) throw card_error("the card gives no challenge: " + status_text(sw), EXIT_CARD);
    if (response.size() != CARD_CHALLENGE_BYTES + 2) throw card_error("the card's challenge is malformed", EXIT_CARD);
    const bytes challenge(response.begin(), response.end() - 2);
    const bytes signature = sign(issuer, issuer_message(id.serial, challenge));
    const std::uint16_t answer = status_of(send(build_command(CLA_INTERINDUSTRY, INS_EXTERNAL_AUTHENTICATE, 0, 0, signature, 0)));
    if (answer == SW_DATA_NOT_FOUND) throw card_error("the card has no issuer key: it needs no --issuer-key", EXIT_CARD);
    if (answer != SW_OK)
        throw card_error("the card refuses the issuer's authentication (another issuer's key?): " + status_text(answer), EXIT_CARD);
}

// The response holds the serial, one byte of tries left, the signature and the status word. The
// signed message is rebuilt from the received serial and counter and the challenge drawn here, so
// a proof recorded for an earlier challenge does not verify. The counter is returned only once the
// signature over it has held.
card_client::proof card_client::prove_match(const identity& trusted) {
    bytes challenge(32);
    random_bytes(challenge.data(), challenge.size());
    const bytes response = send(build_command(CLA_INTERINDUSTRY, INS_INTERNAL_AUTHENTICATE, 0, 0, challenge, 256));
    const std::uint16_t sw = status_of(response);
    if (sw != SW_OK) throw card_error("the card gives no proof of the match: " + status_text(sw), EXIT_CARD);
    if (response.size() != PROOF_BYTES + 2) throw card_error("the card's proof is malformed", EXIT_CARD);
    card_serial serial{};
    std::copy(response.begin(), response.begin() + SERIAL_BYTES, serial.begin());
    // Compared before the signature is checked, so that a different card is reported as such and
    // not as a bad signature.
    if (serial != trusted.serial) throw card_error("card fault: the proof names another card's serial", EXIT_CARD);
    proof p;
    p.tries_left = response[SERIAL_BYTES];
    if (!signature_valid(trusted.key, proof_message(serial, p.tries_left, challenge), response.data() + SERIAL_BYTES + 1,
                         SIGNATURE_BYTES))
        throw card_error("card fault: the proof of the match does not verify with the card's public key", EXIT_CARD);
    return p;
}

bytes card_client::read_biometric_group() {
    const bytes response = send(
        build_command(CLA_INTERINDUSTRY, INS_GET_DATA, OBJECT_BIOMETRIC_GROUP >> 8, OBJECT_BIOMETRIC_GROUP & 0xFF, {}, 256));
    const std::uint16_t sw = status_of(response);
    if (sw != SW_OK) throw card_error("the card gives no biometric information: " + status_text(sw), EXIT_CARD);
    return bytes(response.begin(), response.end() - 2);
}

}  // namespace qvtool
