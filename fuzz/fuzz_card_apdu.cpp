// The virtual card's APDU handler behind its reader framing: a session of
// messages (2-byte length, then a control code or a command APDU) against
// a fresh, an enrolled, a closed or a blocked card, with or without an
// issuer key (GET CHALLENGE, EXTERNAL and INTERNAL AUTHENTICATE, the
// identity and biometric group objects included).  Every answer is a
// response APDU, every record the card saves reads back strictly and
// equals the card's own, and the card never holds an invalid record.
#include <cstdint>

#include "card_applet.h"
#include "card_fixtures.h"
#include "card_record.h"
#include "fuzz_support.h"
#include "vpcd_link.h"

namespace {

class checking_store : public qvcard::record_store {
public:
    bool save(const qvcard::card_record& record) override {
        ++saves;
        if (refuse_every != 0 && saves % refuse_every == 0) return false;
        const std::vector<std::uint8_t> bytes = qvcard::serialise_record(record, card_test::test_keys());
        qvcard::card_record back;
        qv_fuzz::require(qvcard::parse_record(bytes, card_test::test_keys(), &back).empty(), "a saved record reads back");
        qv_fuzz::require(back == record, "a saved record reads back unchanged");
        last = record;
        saved = true;
        return true;
    }
    unsigned refuse_every = 0;
    unsigned saves = 0;
    bool saved = false;
    qvcard::card_record last;
};

qvcard::card_record starting_record(std::uint8_t choice) {
    qvcard::card_record r;
    if ((choice & 8u) != 0) {
        r.has_issuer = true;
        r.issuer = card_test::test_keys().signer.public_half;
    }
    if ((choice & 3u) == 0) return r;
    const card_test::enrolment& e = card_test::generated_enrolment();
    r.moc_template = e.moc_template;
    r.header = e.header;
    if ((choice & 3u) >= 2) r.life_cycle = qvcard::LIFE_CYCLE_OPERATIONAL;
    if ((choice & 3u) == 3) r.tries_left = 0;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    checking_store store;
    store.refuse_every = (data[0] & 4u) != 0 ? 3 : 0;
    qvcard::card_applet card(starting_record(data[0]), &store, card_test::test_keys().signer);
    std::size_t at = 1;
    while (at + 2 <= size) {
        const std::size_t n = static_cast<std::size_t>(data[at]) << 8 | data[at + 1];
        at += 2;
        const std::size_t take = n < size - at ? n : size - at;
        const qvcard::bytes message(data + at, data + at + take);
        at += take;
        qvcard::bytes answer;
        // A power-on, reset or power-off (the only reading of 00, 01, 02
        // the framing lets the card be sure of).
        if (qvcard::vpcd_answer(&card, message, &answer) != qvcard::vpcd_step::answer) card.reset();
        else if (message.size() != 0) qv_fuzz::require(answer.size() >= 2, "every message but a control code gets an answer");
        qv_fuzz::require(qvcard::record_problem(card.record()).empty(), "the card's record stays valid");
        if (store.saved) qv_fuzz::require(store.last == card.record(), "the card holds what it saved last");
    }
    return 0;
}
