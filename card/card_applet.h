// The card's application: one command APDU in, one response APDU out.
// It holds the persistent record and the session (selection, command
// chain, verified flag); every change of the record is made durable
// through the store before the card answers, and a failed store leaves
// the record as it was (answer 6581).
#pragma once
#include <cstddef>
#include <cstdint>

#include "apdu.h"
#include "card_crypto.h"
#include "card_record.h"

namespace qvcard {

class record_store {
public:
    virtual ~record_store() = default;
    // Makes the record durable; false when it could not be written.
    virtual bool save(const card_record& record) = 0;
};

class card_applet {
public:
    // The record must pass record_problem(); the store outlives the applet;
    // the card signs its match proofs with `signer`.
    card_applet(card_record record, record_store* store, signing_key signer);
    ~card_applet();
    card_applet(const card_applet&) = delete;
    card_applet& operator=(const card_applet&) = delete;

    bytes process(const std::uint8_t* apdu, std::size_t length);
    bytes process(const bytes& apdu) { return process(apdu.data(), apdu.size()); }
    // Power off, power on or reset: the session ends, the record stays.
    void reset();

    const card_record& record() const { return record_; }
    bool selected() const { return selected_; }
    const public_key& card_key() const { return signer_.public_half; }

private:
    bytes dispatch(const command_apdu& command);
    bytes select(const command_apdu& command);
    bytes get_data(const command_apdu& command);
    bytes put_data(const command_apdu& command);
    bytes activate(const command_apdu& command);
    bytes verify(const command_apdu& command);
    bytes get_challenge(const command_apdu& command);
    bytes external_authenticate(const command_apdu& command);
    bytes internal_authenticate(const command_apdu& command);
    bytes biometric_group() const;
    bool enrolment_allowed() const { return !record_.has_issuer || issuer_authenticated_; }
    bool commit(const card_record& next);
    void drop_chain();

    card_record record_;
    record_store* store_;
    signing_key signer_;
    bool selected_ = false;
    bool verified_ = false;
    bool issuer_authenticated_ = false;
    bytes challenge_;  // the card's challenge to the issuer, until it is answered
    bool chaining_ = false;
    std::uint8_t chain_ins_ = 0, chain_p1_ = 0, chain_p2_ = 0;
    bytes chain_data_;
};

}  // namespace qvcard
