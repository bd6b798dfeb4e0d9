#include "card_applet.h"

#include <algorithm>
#include <utility>

#include "card_core.h"
#include "common/wipe.h"
#include "format/tlv.h"

namespace qvcard {

namespace {

void wipe(bytes* b) {
    if (!b->empty()) qv::secure_wipe(b->data(), b->size());
    b->clear();
}

std::uint16_t p1p2(const command_apdu& c) { return static_cast<std::uint16_t>(c.p1 << 8 | c.p2); }

bool known_instruction(std::uint8_t ins) {
    return ins == INS_SELECT || ins == INS_GET_DATA || ins == INS_PUT_DATA || ins == INS_ACTIVATE ||
           ins == INS_VERIFY;
}

// The answer to a command that asks for `object`: the object when Le
// covers it, else 6Cxx with its exact length (00 for 256).
bytes answer_with(const bytes& object, const command_apdu& c) {
    if (!c.has_le || c.expected < object.size())
        return build_response(static_cast<std::uint16_t>(SW_WRONG_LE_BASE | (object.size() & 0xFFu)));
    return build_response(object, SW_OK);
}

// The verification data inside 7F2E { 81 data }: exactly one template
// filling the data field, exactly one non-empty data element filling it.
bool verification_data_of(const bytes& field, const std::uint8_t** data, std::uint32_t* length) {
    if (field.empty()) return false;
    const std::uint8_t* const end = field.data() + field.size();
    std::uint32_t tag = 0, outer = 0;
    const std::uint8_t* value = nullptr;
    if (qv::read_tlv_header(field.data(), end, &tag, &outer, &value) != QV_OK) return false;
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

card_applet::card_applet(card_record record, record_store* store) : record_(std::move(record)), store_(store) {}

card_applet::~card_applet() { drop_chain(); }

void card_applet::reset() {
    selected_ = false;
    verified_ = false;
    drop_chain();
}

void card_applet::drop_chain() {
    chaining_ = false;
    wipe(&chain_data_);
}

bool card_applet::commit(const card_record& next) {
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
    wipe(&command.data);
    return response;
}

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
    if (chaining_ && (c.ins != chain_ins_ || c.p1 != chain_p1_ || c.p2 != chain_p2_)) {
        drop_chain();
        return build_response(SW_LAST_COMMAND_OF_CHAIN_EXPECTED);
    }
    if (!known_instruction(c.ins)) {
        drop_chain();
        return build_response(SW_INS_NOT_SUPPORTED);
    }
    if (!selected_ && c.ins != INS_SELECT) {
        drop_chain();
        return build_response(SW_CONDITIONS_NOT_SATISFIED);
    }
    if (more) {
        if (c.ins != INS_PUT_DATA && c.ins != INS_VERIFY) {
            drop_chain();
            return build_response(SW_CHAINING_NOT_SUPPORTED);
        }
        if (!c.has_data) {
            drop_chain();
            return build_response(SW_WRONG_LENGTH);
        }
        if (chain_data_.size() + c.data.size() > MAXIMUM_CHAIN) {
            drop_chain();
            return build_response(SW_NOT_ENOUGH_MEMORY);
        }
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
        whole.data.insert(whole.data.begin(), chain_data_.begin(), chain_data_.end());
        whole.has_data = !whole.data.empty();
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
    default: return verify(c);
    }
}

bytes card_applet::select(const command_apdu& c) {
    if (c.p1 != SELECT_BY_NAME || (c.p2 != SELECT_RETURN_FCI && c.p2 != SELECT_NO_RESPONSE))
        return build_response(SW_WRONG_P1_P2);
    if (!c.has_data) return build_response(SW_WRONG_LENGTH);
    verified_ = false;
    if (!std::equal(c.data.begin(), c.data.end(), APPLICATION_ID.begin(), APPLICATION_ID.end())) {
        selected_ = false;
        return build_response(SW_APPLICATION_NOT_FOUND);
    }
    selected_ = true;
    if (c.p2 == SELECT_NO_RESPONSE || !c.has_le) return build_response(SW_OK);
    return answer_with(tlv(0x6F, tlv(0x84, bytes(APPLICATION_ID.begin(), APPLICATION_ID.end()))), c);
}

bytes card_applet::get_data(const command_apdu& c) {
    if (c.has_data) return build_response(SW_WRONG_LENGTH);
    switch (p1p2(c)) {
    case OBJECT_HEADER:
        if (record_.header.empty()) return build_response(SW_DATA_NOT_FOUND);
        return answer_with(record_.header, c);
    case OBJECT_STATUS: {
        const bytes value{record_.life_cycle,
                          record_.tries_left,
                          record_.tries_maximum,
                          static_cast<std::uint8_t>(record_.moc_template.size() >> 8),
                          static_cast<std::uint8_t>(record_.moc_template.size() & 0xFFu),
                          static_cast<std::uint8_t>(record_.header.size() >> 8),
                          static_cast<std::uint8_t>(record_.header.size() & 0xFFu)};
        return answer_with(tlv(OBJECT_STATUS, value), c);
    }
    case OBJECT_TEMPLATE: return build_response(SW_SECURITY_STATUS_NOT_SATISFIED);  // never leaves the card
    default: return build_response(SW_DATA_NOT_FOUND);
    }
}

bytes card_applet::put_data(const command_apdu& c) {
    const std::uint16_t object = p1p2(c);
    if (object != OBJECT_TEMPLATE && object != OBJECT_HEADER) return build_response(SW_WRONG_P1_P2);
    if (record_.life_cycle != LIFE_CYCLE_INITIALISATION) return build_response(SW_CONDITIONS_NOT_SATISFIED);
    if (!c.has_data) return build_response(SW_WRONG_LENGTH);
    card_record next = record_;
    if (object == OBJECT_TEMPLATE) {
        if (c.data.size() > MAXIMUM_TEMPLATE) return build_response(SW_NOT_ENOUGH_MEMORY);
        if (!template_problem(c.data).empty()) return build_response(SW_WRONG_DATA);
        next.moc_template = c.data;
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
    const auto failed = [this] {
        return build_response(static_cast<std::uint16_t>(SW_VERIFICATION_FAILED_BASE | record_.tries_left));
    };
    if (!c.has_data) return verified_ ? build_response(SW_OK) : failed();
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    if (!verification_data_of(c.data, &data, &length)) return build_response(SW_WRONG_DATA);

    // The try is counted on the card before the comparison runs, so that
    // cutting the power during a comparison never gives a free try; the
    // first comparison also closes the enrolment.
    verified_ = false;
    card_record next = record_;
    next.life_cycle = LIFE_CYCLE_OPERATIONAL;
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
    if (!commit(next)) return build_response(SW_MEMORY_FAILURE);
    verified_ = true;
    return build_response(SW_OK);
}

}  // namespace qvcard
