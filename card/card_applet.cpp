/*
 * Answers smart card commands for a fingerprint compared on the card. process parses the bytes and
 * dispatch checks class, chain, instruction, size and selection before one handler runs; chained
 * parts gather in chain_data_ and pass through dispatch again as one command. The handlers change
 * the lasting record_ through commit, which saves it before the copy in memory is replaced, while
 * selection, verification, issuer authentication and the challenge last for a session only. SELECT
 * has to come first, a template must be stored before ACTIVATE or VERIFY, GET CHALLENGE precedes
 * EXTERNAL AUTHENTICATE, and INTERNAL AUTHENTICATE needs a successful VERIFY.
 */
#include "card_applet.h"

#include <algorithm>
#include <utility>

#include "card_core.h"
#include "internal_api/internal_api.h"

namespace qvcard {

namespace {

// The overwrite has to come before clear(), which sets the size to 0 but leaves the old bytes in
// memory.
void wipe(bytes* b) {
    if (!b->empty()) qv::secure_wipe(b->data(), b->size());
    b->clear();
}

std::uint16_t p1p2(const command_apdu& c) { return static_cast<std::uint16_t>(c.p1 << 8 | c.p2); }

// Keep this list in step with the switch in dispatch: its default branch runs verify, so an
// instruction added only here would be treated as VERIFY.
bool known_instruction(std::uint8_t ins) {
    return ins == INS_SELECT || ins == INS_GET_DATA || ins == INS_PUT_DATA || ins == INS_ACTIVATE ||
           ins == INS_VERIFY || ins == INS_GET_CHALLENGE || ins == INS_EXTERNAL_AUTHENTICATE ||
           ins == INS_INTERNAL_AUTHENTICATE;
}

// The answer to a command that asks for `object`: the object when Le
// covers it, else 6Cxx with its exact length (00 for 256).
bytes answer_with(const bytes& object, const command_apdu& c) {
    // An 18-byte object asked for with Le 16 is answered 6C12, and the terminal repeats the
    // command with Le 18. A larger Le than needed is fine; the response is simply shorter.
    if (!c.has_le || c.expected < object.size())
        return build_response(static_cast<std::uint16_t>(SW_WRONG_LE_BASE | (object.size() & 0xFFu)));
    return build_response(object, SW_OK);
}

// The verification data inside 7F2E { 81 data }: exactly one template
// filling the data field, exactly one non-empty data element filling it.
bool verification_data_of(const bytes& field, const std::uint8_t** data, std::uint32_t* length) {
    // Outputs are written on success only, and *data points into field, which must outlive its
    // use. Example: 7F 2E 05 81 03 AA BB CC has an outer length of 5 that ends the field and an
    // inner length of 3 that ends there too, so the data is AA BB CC.
    if (field.empty()) return false;
    const std::uint8_t* const end = field.data() + field.size();
    std::uint32_t tag = 0, outer = 0;
    const std::uint8_t* value = nullptr;
    if (qv::read_tlv_header(field.data(), end, &tag, &outer, &value) != QV_OK) return false;
    // Comparing with the end refuses bytes after the template as well as a length that does not
    // fit the field.
    if (tag != TAG_BIOMETRIC_DATA_TEMPLATE || value + outer != end) return false;
    std::uint32_t inner = 0;
    const std::uint8_t* inner_value = nullptr;
    if (qv::read_tlv_header(value, end, &tag, &inner, &inner_value) != QV_OK) return false;
    if (tag != TAG_BIOMETRIC_DATA || inner_value + inner != end || inner == 0) return false;
    *data = inner_value;
    *length = inner;
    return true;
}

}  // namespace

// The store is borrowed, not owned, and has to outlive the applet. It may be null, in which case
// changes live in memory only.
card_applet::card_applet(card_record record, record_store* store, signing_key signer)
    : record_(std::move(record)), store_(store), signer_(std::move(signer)) {}

// Gathered chain data may hold part of a template or of a fingerprint, so it is wiped and not just
// freed.
card_applet::~card_applet() { drop_chain(); }

// Ends the session but leaves record_ alone: tries left and life cycle survive, so a reset does
// not win back tries.
void card_applet::reset() {
    selected_ = false;
    verified_ = false;
    issuer_authenticated_ = false;
    challenge_.clear();
    drop_chain();
}

// The remembered chain_ins_, chain_p1_ and chain_p2_ can stay, since they are compared only while
// chaining_ is set.
void card_applet::drop_chain() {
    chaining_ = false;
    wipe(&chain_data_);
}

bool card_applet::commit(const card_record& next) {
    // Saving comes first: if it fails, memory still agrees with what was last stored, and the
    // caller answers with a memory failure.
    if (store_ != nullptr && !store_->save(next)) return false;
    record_ = next;
    return true;
}

bytes card_applet::process(const std::uint8_t* apdu, std::size_t length) {
    command_apdu command;
    if (!parse_command(apdu, length, &command)) {
        drop_chain();
        return build_response(SW_WRONG_LENGTH);
    }
    const bytes response = dispatch(command);
    // The data field can carry biometric data, so it is wiped once the response, a separate value,
    // has been built.
    wipe(&command.data);
    return response;
}

// The order of the checks decides which status word a command with several faults receives, and a
// refusal before the switch also ends an open chain. For the class byte, 80 fails the first test,
// 0C the second and 01 the third.
bytes card_applet::dispatch(const command_apdu& c) {
    // Class: interindustry, no logical channel, no secure messaging.
    if ((c.cla & 0xE0u) != 0) {
        drop_chain();
        return build_response(SW_CLA_NOT_SUPPORTED);
    }
    if ((c.cla & 0x0Cu) != 0) {
        drop_chain();
        return build_response(SW_SECURE_MESSAGING_NOT_SUPPORTED);
    }
    if ((c.cla & 0x03u) != 0) {
        drop_chain();
        return build_response(SW_LOGICAL_CHANNEL_NOT_SUPPORTED);
    }
    const bool more = (c.cla & CLA_CHAINING) != 0;
    // A different command in the middle of a chain is not carried out, not even a SELECT; the
    // chain is gone and the terminal has to send that command again.
    if (chaining_ && (c.ins != chain_ins_ || c.p1 != chain_p1_ || c.p2 != chain_p2_)) {
        drop_chain();
        return build_response(SW_LAST_COMMAND_OF_CHAIN_EXPECTED);
    }
    if (!known_instruction(c.ins)) {
        drop_chain();
        return build_response(SW_INS_NOT_SUPPORTED);
    }
    // No command takes more than a chain may carry: refused before any
    // command looks at it, so no oversize field costs a try.
    if (c.data.size() > MAXIMUM_CHAIN) {
        drop_chain();
        return build_response(SW_NOT_ENOUGH_MEMORY);
    }
    if (!selected_ && c.ins != INS_SELECT) {
        drop_chain();
        return build_response(SW_CONDITIONS_NOT_SATISFIED);
    }
    if (more) {
        // Only these two take data that may be too long for one command.
        if (c.ins != INS_PUT_DATA && c.ins != INS_VERIFY) {
            drop_chain();
            return build_response(SW_CHAINING_NOT_SUPPORTED);
        }
        if (!c.has_data) {
            drop_chain();
            return build_response(SW_WRONG_LENGTH);
        }
        // Tested before anything is appended. Both sizes are at most MAXIMUM_CHAIN here, so the
        // sum cannot overflow.
        if (chain_data_.size() + c.data.size() > MAXIMUM_CHAIN) {
            drop_chain();
            return build_response(SW_NOT_ENOUGH_MEMORY);
        }
        // The header of the first part sets what later parts must repeat. The OK below means that
        // the part was kept, not that the command was carried out.
        chaining_ = true;
        chain_ins_ = c.ins;
        chain_p1_ = c.p1;
        chain_p2_ = c.p2;
        chain_data_.insert(chain_data_.end(), c.data.begin(), c.data.end());
        return build_response(SW_OK);
    }
    if (chaining_) {
        // The last command of the chain: the whole data field.
        command_apdu whole = c;
        if (chain_data_.size() + c.data.size() > MAXIMUM_CHAIN) {
            drop_chain();
            return build_response(SW_NOT_ENOUGH_MEMORY);
        }
        // Earlier parts go in front: 200 gathered bytes and a last part of 100 make a field of
        // 300. Le comes from the last part, which whole was copied from.
        whole.data.insert(whole.data.begin(), chain_data_.begin(), chain_data_.end());
        // The last part may be empty while earlier ones were not, so the flag is worked out again.
        whole.has_data = !whole.data.empty();
        // Must happen before the call below: with chaining_ still set, dispatch would enter this
        // branch again and join the same bytes a second time.
        drop_chain();
        const bytes response = dispatch(whole);
        wipe(&whole.data);
        return response;
    }
    switch (c.ins) {
    case INS_SELECT: return select(c);
    case INS_GET_DATA: return get_data(c);
    case INS_PUT_DATA: return put_data(c);
    case INS_ACTIVATE: return activate(c);
    case INS_GET_CHALLENGE: return get_challenge(c);
    case INS_EXTERNAL_AUTHENTICATE: return external_authenticate(c);
    case INS_INTERNAL_AUTHENTICATE: return internal_authenticate(c);
    // Only VERIFY can arrive here, because known_instruction has already turned away other codes.
    default: return verify(c);
    }
}

bytes card_applet::select(const command_apdu& c) {
    if (c.p1 != SELECT_BY_NAME || (c.p2 != SELECT_RETURN_FCI && c.p2 != SELECT_NO_RESPONSE))
        return build_response(SW_WRONG_P1_P2);
    if (!c.has_data) return build_response(SW_WRONG_LENGTH);
    // A SELECT of an application the card does not have leaves the current
    // selection and its session as they were: middleware probes for its
    // own applications between our commands.
    if (!std::equal(c.data.begin(), c.data.end(), APPLICATION_ID.begin(), APPLICATION_ID.end()))
        return build_response(SW_APPLICATION_NOT_FOUND);
    // Selecting the application again starts a fresh session: an earlier verification, issuer
    // authentication or pending challenge is lost.
    verified_ = false;
    issuer_authenticated_ = false;
    challenge_.clear();
    selected_ = true;
    if (c.p2 == SELECT_NO_RESPONSE || !c.has_le) return build_response(SW_OK);
    // The identifier sits in element 84 inside template 6F; one of 9 bytes would give 6F 0B 84 09
    // and then the identifier.
    return answer_with(tlv(0x6F, tlv(0x84, bytes(APPLICATION_ID.begin(), APPLICATION_ID.end()))), c);
}

bytes card_applet::get_data(const command_apdu& c) {
    if (c.has_data) return build_response(SW_WRONG_LENGTH);
    switch (p1p2(c)) {
    case OBJECT_HEADER:
        if (record_.header.empty()) return build_response(SW_DATA_NOT_FOUND);
        return answer_with(record_.header, c);
    case OBJECT_STATUS: {
        // Sizes take two bytes, high byte first: a template of 600 bytes (0x258) shows as 02 58,
        // and 00 00 means that none is stored.
        const bytes value{record_.life_cycle,
                          record_.tries_left,
                          record_.tries_maximum,
                          static_cast<std::uint8_t>(record_.moc_template.size() >> 8),
                          static_cast<std::uint8_t>(record_.moc_template.size() & 0xFFu),
                          static_cast<std::uint8_t>(record_.header.size() >> 8),
                          static_cast<std::uint8_t>(record_.header.size() & 0xFFu)};
        return answer_with(tlv(OBJECT_STATUS, value), c);
    }
    case OBJECT_IDENTITY: {
        // Serial and public key follow each other without a separator, so the host needs to know
        // the length of the serial.
        bytes value(record_.serial.begin(), record_.serial.end());
        value.insert(value.end(), signer_.public_half.begin(), signer_.public_half.end());
        return answer_with(tlv(OBJECT_IDENTITY, value), c);
    }
    case OBJECT_BIOMETRIC_GROUP: return answer_with(biometric_group(), c);
    case OBJECT_TEMPLATE: return build_response(SW_SECURITY_STATUS_NOT_SATISFIED);  // never leaves the card
    default: return build_response(SW_DATA_NOT_FOUND);
    }
}

bytes card_applet::put_data(const command_apdu& c) {
    const std::uint16_t object = p1p2(c);
    if (object != OBJECT_TEMPLATE && object != OBJECT_HEADER) return build_response(SW_WRONG_P1_P2);
    // Loading is possible only until ACTIVATE or the first comparison moves the card to the
    // operational state.
    if (record_.life_cycle != LIFE_CYCLE_INITIALISATION) return build_response(SW_CONDITIONS_NOT_SATISFIED);
    if (!enrolment_allowed()) return build_response(SW_SECURITY_STATUS_NOT_SATISFIED);
    if (!c.has_data) return build_response(SW_WRONG_LENGTH);
    // Changes go into a copy, so a refusal further down leaves the stored record as it was.
    card_record next = record_;
    if (object == OBJECT_TEMPLATE) {
        if (c.data.size() > MAXIMUM_TEMPLATE) return build_response(SW_NOT_ENOUGH_MEMORY);
        // The check returns a description of the problem; empty text means that the data is
        // acceptable.
        if (!template_problem(c.data).empty()) return build_response(SW_WRONG_DATA);
        next.moc_template = c.data;
        // A new template starts with the full number of tries; storing a header leaves the count
        // alone.
        next.tries_left = next.tries_maximum;
    } else {
        if (c.data.size() > MAXIMUM_HEADER) return build_response(SW_NOT_ENOUGH_MEMORY);
        if (!header_problem(c.data).empty()) return build_response(SW_WRONG_DATA);
        next.header = c.data;
    }
    if (!commit(next)) return build_response(SW_MEMORY_FAILURE);
    verified_ = false;
    return build_response(SW_OK);
}

bytes card_applet::activate(const command_apdu& c) {
    if (p1p2(c) != 0) return build_response(SW_WRONG_P1_P2);
    if (c.has_data) return build_response(SW_WRONG_LENGTH);
    if (record_.life_cycle != LIFE_CYCLE_INITIALISATION) return build_response(SW_CONDITIONS_NOT_SATISFIED);
    if (!enrolment_allowed()) return build_response(SW_SECURITY_STATUS_NOT_SATISFIED);
    // Only the template is required. A card activated without a header works, and GET DATA for the
    // header then answers that it is not found.
    if (record_.moc_template.empty()) return build_response(SW_DATA_NOT_FOUND);
    card_record next = record_;
    next.life_cycle = LIFE_CYCLE_OPERATIONAL;
    if (!commit(next)) return build_response(SW_MEMORY_FAILURE);
    return build_response(SW_OK);
}

bytes card_applet::verify(const command_apdu& c) {
    if (c.p1 != 0 || c.p2 != VERIFY_REFERENCE) return build_response(SW_WRONG_P1_P2);
    if (record_.moc_template.empty()) return build_response(SW_DATA_NOT_FOUND);
    if (record_.tries_left == 0) return build_response(SW_AUTHENTICATION_BLOCKED);
    // Reads the count when called, not when defined, so after the commit below it reports the
    // reduced number.
    const auto failed = [this] {
        return build_response(static_cast<std::uint16_t>(SW_VERIFICATION_FAILED_BASE | record_.tries_left));
    };
    // An empty VERIFY only asks for the state and costs no try.
    if (!c.has_data) return verified_ ? build_response(SW_OK) : failed();
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    // Data that is wrongly wrapped is refused before the count, so it costs no try either.
    if (!verification_data_of(c.data, &data, &length)) return build_response(SW_WRONG_DATA);

    // The try is counted on the card before the comparison runs, so that
    // cutting the power during a comparison never gives a free try; the
    // first comparison also closes the enrolment.
    verified_ = false;
    card_record next = record_;
    next.life_cycle = LIFE_CYCLE_OPERATIONAL;
    // Cannot wrap below zero, since a count of 0 was answered as blocked above. With a maximum of
    // 3 and 2 left, 1 is stored now; a match then stores 3, a mismatch leaves 1 and reports it.
    next.tries_left = static_cast<std::uint8_t>(next.tries_left - 1);
    if (!commit(next)) return build_response(SW_MEMORY_FAILURE);

    // The comparison is the card core's, the code a card's processor runs.
    card_core_decision decision{};
    const std::int32_t code = card_core_compare(record_.moc_template.data(),
                                                static_cast<std::uint32_t>(record_.moc_template.size()), data, length,
                                                &decision);
    // A comparison that refuses the data is not a match, and the try
    // stays counted: the card cannot tell a malformed attempt from an attack.
    if (code != CARD_CORE_OK) return build_response(SW_WRONG_DATA);
    if (decision.score <= 0) return failed();
    next.tries_left = next.tries_maximum;
    // If this second save fails, the match is not granted: verified_ is still false and the try
    // remains counted.
    if (!commit(next)) return build_response(SW_MEMORY_FAILURE);
    verified_ = true;
    return build_response(SW_OK);
}

bytes card_applet::get_challenge(const command_apdu& c) {
    if (p1p2(c) != 0) return build_response(SW_WRONG_P1_P2);
    if (c.has_data) return build_response(SW_WRONG_LENGTH);
    // An Le that is too small is answered with the length needed, and a challenge issued earlier
    // stays valid.
    if (!c.has_le || c.expected < CARD_CHALLENGE_BYTES)
        return build_response(static_cast<std::uint16_t>(SW_WRONG_LE_BASE | CARD_CHALLENGE_BYTES));
    // Sizes the buffer before it is filled, and replaces a challenge that has not been used.
    challenge_.assign(CARD_CHALLENGE_BYTES, 0);
    random_bytes(challenge_.data(), challenge_.size());
    return build_response(challenge_, SW_OK);
}

bytes card_applet::external_authenticate(const command_apdu& c) {
    if (p1p2(c) != 0) return build_response(SW_WRONG_P1_P2);
    if (!record_.has_issuer) return build_response(SW_DATA_NOT_FOUND);
    if (challenge_.empty()) return build_response(SW_CONDITIONS_NOT_SATISFIED);
    // A challenge answers one attempt, right, wrong or malformed.
    const bytes challenge = std::move(challenge_);
    challenge_.clear();
    // Comes after the challenge is spent, so a signature of the wrong length also requires a new
    // GET CHALLENGE.
    if (c.data.size() != SIGNATURE_BYTES) return build_response(SW_WRONG_LENGTH);
    // Assigned, not combined: a signature that fails takes away an authentication gained earlier
    // in the session.
    issuer_authenticated_ = signature_valid(record_.issuer, issuer_message(record_.serial, challenge), c.data.data(),
                                            c.data.size());
    return build_response(issuer_authenticated_ ? SW_OK : SW_AUTHENTICATION_FAILED);
}

bytes card_applet::internal_authenticate(const command_apdu& c) {
    if (p1p2(c) != 0) return build_response(SW_WRONG_P1_P2);
    if (c.data.size() < HOST_CHALLENGE_MINIMUM || c.data.size() > HOST_CHALLENGE_MAXIMUM)
        return build_response(SW_WRONG_LENGTH);
    if (!verified_) return build_response(SW_SECURITY_STATUS_NOT_SATISFIED);
    bytes proof(record_.serial.begin(), record_.serial.end());
    // The count is sent in the clear and is also part of the signed message, so the host can
    // rebuild that message. The answer is serial, one byte of tries left, signature.
    proof.push_back(record_.tries_left);
    const bytes signature = sign(signer_, proof_message(record_.serial, record_.tries_left, c.data));
    proof.insert(proof.end(), signature.begin(), signature.end());
    // With an Le that is too small the proof is dropped and only its length returned; the repeated
    // command signs again, and verified_ stays set.
    return answer_with(proof, c);
}

// The biometric information template group, for middleware that knows
// the interindustry objects but not ours: one template naming the
// reference VERIFY uses, a fingerprint (with its position when the header
// carries one), the template format, and the retry limit and tries left.
bytes card_applet::biometric_group() const {
    bytes header_template = tlv(0x81, bytes{0x08});  // biometric type: finger
    const std::size_t n = record_.header.size();
    // Looks for the element C2 01 pp in the last three bytes of the header. Testing n first keeps
    // the unsigned subtraction from wrapping on a short or empty header.
    if (n >= 3 && record_.header[n - 3] == 0xC2 && record_.header[n - 2] == 0x01) {
        const std::uint8_t position = record_.header[n - 1];
        // Other position values are left out, and the group then names no particular finger.
        if (position >= 1 && position <= 10) {
            // Subtype: bit 0 right, bit 1 left hand; thumb, index, middle,
            // ring, little finger as 1..5 in bits 2-4.
            const std::uint8_t hand = position <= 5 ? 0x01 : 0x02;
            // Position 7 gives (6 % 5 + 1) << 2 = 08, and with left hand 02 the subtype is 0A, the
            // left index finger; position 1 gives 04 | 01 = 05, the right thumb.
            const std::uint8_t finger = static_cast<std::uint8_t>(((position - 1) % 5 + 1) << 2);
            const bytes subtype = tlv(0x82, bytes{static_cast<std::uint8_t>(hand | finger)});
            header_template.insert(header_template.end(), subtype.begin(), subtype.end());
        }
    }
    // Format owner 0000 (unregistered), format type: the template's version.
    for (const bytes& element : {tlv(0x87, bytes{0x00, 0x00}), tlv(0x88, bytes{0x00, 0x03})})
        header_template.insert(header_template.end(), element.begin(), element.end());
    // Carries the P2 value that verify insists on, so middleware can address the reference from
    // this group alone.
    bytes information = tlv(0x83, bytes{VERIFY_REFERENCE});
    for (const bytes& element : {tlv(0xA1, header_template),
                                 tlv(0x53, bytes{record_.tries_maximum, record_.tries_left})})
        information.insert(information.end(), element.begin(), element.end());
    bytes group = tlv(0x02, bytes{0x01});  // one template in the group
    const bytes only = tlv(0x7F60, information);
    group.insert(group.end(), only.begin(), only.end());
    // Built anew from record_ for each request, so the tries shown are the current ones.
    return tlv(OBJECT_BIOMETRIC_GROUP, group);
}

}  // namespace qvcard
