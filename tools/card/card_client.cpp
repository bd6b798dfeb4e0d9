/*
 * Turns operations on the card application into command APDUs and their answers into status words
 * or parsed data. Every exchange passes through send, which traces it and guarantees a status
 * word. Commands with a possibly long data field go through send_data first, which picks a short,
 * extended or chained form and remembers when extended length did not work. Selecting and reading
 * throw card_error on an unexpected status, while writing, activating and verifying return the
 * status word for the caller to judge.
 */
#include "card_client.h"

#include <cstdio>


namespace qvtool {

using namespace qvcard;

std::string status_text(std::uint16_t sw) {
    char code[8];
    std::snprintf(code, sizeof code, "%04X", sw);
    const std::string c = code;
    // These two families carry a number in their low bits, so they are matched by mask before the
    // switch, which compares whole words. A low byte of 0x0A in the second family reads as 10
    // bytes.
    if ((sw & 0xFFF0u) == SW_VERIFICATION_FAILED_BASE)
        return c + " verification failed, " + std::to_string(sw & 0x0Fu) + " tries left";
    if ((sw & 0xFF00u) == SW_WRONG_LE_BASE) return c + " wrong Le: the object has " + std::to_string(sw & 0xFFu) + " bytes";
    switch (sw) {
    case SW_OK: return c + " success";
    case SW_MEMORY_FAILURE: return c + " the card could not store its state";
    case SW_WRONG_LENGTH: return c + " wrong length";
    case SW_LOGICAL_CHANNEL_NOT_SUPPORTED: return c + " logical channel not supported";
    case SW_SECURE_MESSAGING_NOT_SUPPORTED: return c + " secure messaging not supported";
    case SW_LAST_COMMAND_OF_CHAIN_EXPECTED: return c + " last command of the chain expected";
    case SW_CHAINING_NOT_SUPPORTED: return c + " command chaining not supported";
    case SW_SECURITY_STATUS_NOT_SATISFIED: return c + " security status not satisfied";
    case SW_AUTHENTICATION_BLOCKED: return c + " blocked: no tries left";
    case SW_CONDITIONS_NOT_SATISFIED: return c + " conditions of use not satisfied (wrong state)";
    case SW_WRONG_DATA: return c + " incorrect data field";
    case SW_APPLICATION_NOT_FOUND: return c + " application not found";
    case SW_NOT_ENOUGH_MEMORY: return c + " not enough memory on the card";
    case SW_WRONG_P1_P2: return c + " incorrect P1-P2";
    case SW_DATA_NOT_FOUND: return c + " referenced data not found (nothing enrolled)";
    case SW_INS_NOT_SUPPORTED: return c + " instruction not supported";
    case SW_CLA_NOT_SUPPORTED: return c + " class not supported";
    // An unlisted word comes back as its four hex digits alone.
    default: return c;
    }
}

card_client::card_client(apdu_transport* transport, apdu_mode mode, trace_sink trace)
    : transport_(transport), mode_(mode), trace_(std::move(trace)) {}

bytes card_client::send(const bytes& command) {
    // Traced before the transmission, so a command that fails to get through still shows in the
    // trace.
    if (trace_) trace_(trace_text(true, command));
    bytes response = transport_->transmit(command);
    if (trace_) trace_(trace_text(false, response));
    // Callers take the status from the last two bytes, and read_header cuts them off, so a shorter
    // answer must not get past here.
    if (response.size() < 2) throw card_error("the card answered " + std::to_string(response.size()) + " bytes, no status word", EXIT_CARD);
    return response;
}

bytes card_client::send_data(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const bytes& data, std::uint32_t expected) {
    // Both directions must fit: 255 data bytes with 256 expected is still short, 256 data bytes is
    // not. A short command is sent the same way in all modes.
    const bool fits_short = data.size() <= 255 && expected <= 256;
    if (fits_short || mode_ != apdu_mode::chaining) {
        const bytes command = build_command(CLA_INTERINDUSTRY, ins, p1, p2, data, expected);
        // Leaves only a long command in automatic mode for the code below; a forced extended
        // command has no fall-back.
        if (fits_short || mode_ == apdu_mode::extended) {
            last_command_bytes_ = command.size();
            last_command_count_ = 1;
            return send(command);
        }
        // Automatic: extended first; a reader path that cannot carry it
        // fails the transmission or gets 6700, and the chain follows.
        try {
            bytes response = send(command);
            if (status_of(response) != SW_WRONG_LENGTH) {
                last_command_bytes_ = command.size();
                last_command_count_ = 1;
                return response;
            }
        } catch (const card_error&) {
        }
        // Kept for the life of the client, so later long commands go straight to a chain instead
        // of repeating the failed attempt.
        mode_ = apdu_mode::chaining;
    }
    bytes response;
    // The abandoned extended attempt is not counted. Only this function updates the two counters,
    // so select, status, activate and read_header leave them as they were.
    last_command_bytes_ = 0;
    last_command_count_ = 0;
    for (const bytes& command : build_chain(CLA_INTERINDUSTRY, ins, p1, p2, data, expected)) {
        response = send(command);
        last_command_bytes_ += command.size();
        ++last_command_count_;
        // A refusal ends the chain, and its status is the result. The refused command is already
        // counted: a chain of three refused at its second part reports two.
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

card_status card_client::status() {
    const bytes response = send(build_command(CLA_INTERINDUSTRY, INS_GET_DATA, OBJECT_STATUS >> 8, OBJECT_STATUS & 0xFF, {}, 256));
    const std::uint16_t sw = status_of(response);
    if (sw != SW_OK) throw card_error("the card refuses its status: " + status_text(sw), EXIT_CARD);
    // Three bytes of tag and length, the value, then two of status word. The size is tested first
    // so that the indexing is in range; the fields below reach index 9, which needs
    // CARD_STATUS_LENGTH to be at least 7.
    if (response.size() != 2 + 3 + CARD_STATUS_LENGTH || response[0] != 0xDF || response[1] != 0x20 ||
        response[2] != CARD_STATUS_LENGTH)
        throw card_error("the card's status object is malformed", EXIT_CARD);
    card_status s;
    s.life_cycle = response[3];
    s.tries_left = response[4];
    s.tries_maximum = response[5];
    // Lengths are big-endian: 0x02 0x10 is 528.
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

bytes card_client::read_header() {
    const bytes response = send(build_command(CLA_INTERINDUSTRY, INS_GET_DATA, OBJECT_HEADER >> 8, OBJECT_HEADER & 0xFF, {}, 256));
    const std::uint16_t sw = status_of(response);
    // Told apart from other refusals because the user can remedy it by enrolling.
    if (sw == SW_DATA_NOT_FOUND) throw card_error("the card holds no enrolment header: enrol first", EXIT_CARD);
    if (sw != SW_OK) throw card_error("the card refuses its header: " + status_text(sw), EXIT_CARD);
    return bytes(response.begin(), response.end() - 2);
}

// A failed comparison or a blocked card is an ordinary result here, returned as a status word and
// not thrown.
std::uint16_t card_client::verify(const bytes& verification_data) {
    const bytes field = tlv(TAG_BIOMETRIC_DATA_TEMPLATE, tlv(TAG_BIOMETRIC_DATA, verification_data));
    return status_of(send_data(INS_VERIFY, 0x00, VERIFY_REFERENCE, field, 0));
}

}  // namespace qvtool
