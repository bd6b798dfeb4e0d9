// The card application alone: command APDUs in, responses out, for every
// command, state and error of the card's profile.
#include <gtest/gtest.h>

#include "card_crypto.h"
#include "card_fixtures.h"
#include "card_record.h"
#include "vpcd_link.h"
#include "qvmoc.h"
#include "support/test_support.h"
#include "internal_api/internal_api.h"

using namespace card_test;
using namespace qvcard;

namespace {

const char* const SELECT = "00 A4 04 0C 07 F0 51 56 4D 4F 43 01";

struct test_card {
    memory_store store;
    card_applet applet;
    explicit test_card(card_record record = card_record{}) : applet(std::move(record), &store, test_keys().signer) {}
    bytes send(const bytes& apdu) { return applet.process(apdu); }
    std::uint16_t sw_of(const std::string& apdu) { return sw(send(hex(apdu))); }
    std::uint16_t put(std::uint16_t object, const bytes& value) {
        return sw(send(build_command(0x00, 0xDA, static_cast<std::uint8_t>(object >> 8), static_cast<std::uint8_t>(object), value, 0)));
    }
    std::uint16_t verify(const bytes& data) { return sw(send(build_command(0x00, 0x21, 0x00, 0x81, biometric_field(data), 0))); }
    void enrol() {
        const enrolment& e = generated_enrolment();
        ASSERT_EQ(sw_of(SELECT), 0x9000);
        ASSERT_EQ(put(OBJECT_TEMPLATE, e.moc_template), 0x9000);
        ASSERT_EQ(put(OBJECT_HEADER, e.header), 0x9000);
    }
};

}  // namespace

TEST(CardApdu, ParsesEveryCaseInShortAndExtendedForm) {
    struct row {
        const char* apdu;
        bool ok;
        std::size_t data;
        std::uint32_t expected;
        bool extended;
    };
    // The byte after the four header bytes decides the form. At the end of the command it is a
    // short Le. A 00 followed by more bytes opens the extended form, where lengths take two bytes:
    // 00 02 is two data bytes, a closing 01 00 is Le 256 and an Le of 00 00 means 65536.
    const row rows[] = {
        {"00 A4 04 00", true, 0, 0, false},                // case 1
        {"00 CA 00 C5 00", true, 0, 256, false},           // case 2, Le 00 = 256
        {"00 CA 00 C5 6F", true, 0, 111, false},
        {"00 DA 00 C5 02 AA BB", true, 2, 0, false},       // case 3
        {"00 DA 00 C5 02 AA BB 10", true, 2, 16, false},   // case 4
        {"00 CA 00 C5 00 00 00", true, 0, 65536, true},    // case 2 extended
        {"00 DA 00 C5 00 00 02 AA BB", true, 2, 0, true},  // case 3 extended
        {"00 DA 00 C5 00 00 02 AA BB 01 00", true, 2, 256, true},
        {"00 A4 04", false, 0, 0, false},                  // no header
        {"00 DA 00 C5 03 AA BB", false, 0, 0, false},      // Lc beyond the end
        {"00 DA 00 C5 01 AA BB CC", false, 0, 0, false},   // bytes after Le
        {"00 DA 00 C5 00 00", false, 0, 0, false},         // cut extended length
        {"00 DA 00 C5 00 00 00 AA", false, 0, 0, false},   // extended Lc 0
        {"00 DA 00 C5 00 00 03 AA BB", false, 0, 0, false},
    };
    for (const row& r : rows) {
        const bytes apdu = hex(r.apdu);
        command_apdu c;
        EXPECT_EQ(parse_command(apdu.data(), apdu.size(), &c), r.ok) << r.apdu;
        // A refused command is judged by the return value alone; the fields of c are not compared.
        if (!r.ok) continue;
        EXPECT_EQ(c.data.size(), r.data) << r.apdu;
        EXPECT_EQ(c.expected, r.expected) << r.apdu;
        EXPECT_EQ(c.extended, r.extended) << r.apdu;
    }
}

TEST(CardApdu, BuildsShortExtendedAndChainedCommands) {
    EXPECT_EQ(build_command(0, 0xCA, 0, 0xC5, {}, 256), hex("00 CA 00 C5 00"));
    EXPECT_EQ(build_command(0, 0xDA, 0, 0xC5, {1, 2}, 0), hex("00 DA 00 C5 02 01 02"));
    // The last argument forces the extended form for data that would fit the short one.
    EXPECT_EQ(build_command(0, 0xDA, 0, 0xC5, {1, 2}, 0, true), hex("00 DA 00 C5 00 00 02 01 02"));
    EXPECT_EQ(build_command(0, 0xCA, 0, 0xC5, {}, 65536), hex("00 CA 00 C5 00 00 00"));
    const bytes data(600, 0x5A);
    // Above 255 bytes the builder changes to the extended form by itself: 4 header bytes, 3 length
    // bytes and 600 data bytes make 607, and 600 is 02 58.
    const bytes extended = build_command(0, 0x21, 0, 0x81, data, 0);
    ASSERT_EQ(extended.size(), 607u);
    EXPECT_EQ(bytes(extended.begin(), extended.begin() + 7), hex("00 21 00 81 00 02 58"));
    // The same 600 bytes split into 255, 255 and 90. Class bit 10 marks each link but the last,
    // and the final 5A is the length 90, not a fill byte.
    const std::vector<bytes> chain = build_chain(0, 0x21, 0, 0x81, data, 0);
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(bytes(chain[0].begin(), chain[0].begin() + 5), hex("10 21 00 81 FF"));
    EXPECT_EQ(bytes(chain[1].begin(), chain[1].begin() + 5), hex("10 21 00 81 FF"));
    EXPECT_EQ(chain[2].size(), 5u + 90u);
    EXPECT_EQ(bytes(chain[2].begin(), chain[2].begin() + 5), hex("00 21 00 81 5A"));
    // The BER lengths of the VERIFY field, as the library writes them.
    const bytes field = biometric_field(bytes(1092));
    // The inner length is 1092, or 04 44. Its tag and length add 4 bytes, so the outer length is
    // 1096, or 04 48.
    EXPECT_EQ(bytes(field.begin(), field.begin() + 8), hex("7F 2E 82 04 48 81 82 04"));
}

TEST(CardApplet, SelectionClassAndInstructionChecks) {
    test_card card;
    struct row {
        const char* apdu;
        std::uint16_t sw;
    };
    // The rows also fix the order of the checks. A wrong class, a channel, secure messaging or an
    // unknown instruction is reported as such although no application is selected; 6985 is left
    // for a command that passes all of these.
    const row before_selection[] = {
        {"00 CA DF 20 00", 0x6985},                     // not selected
        {"00 A4 04 00 07 F0 51 56 4D 4F 43 02", 0x6A82},  // another application
        {"00 A4 02 00 02 3F 00", 0x6A86},               // not by name
        {"00 A4 04 01 07 F0 51 56 4D 4F 43 01", 0x6A86},
        {"00 A4 04 00", 0x6700},                        // no name
        {"80 CA DF 20 00", 0x6E00},                     // proprietary class
        {"40 CA DF 20 00", 0x6E00},
        {"0C CA DF 20 00", 0x6882},                     // secure messaging
        {"01 CA DF 20 00", 0x6881},                     // logical channel 1
        {"00 B0 00 00 00", 0x6D00},                     // READ BINARY: not here
        {"00 60 00 00", 0x6D00},                        // invalid INS
        {"00 A4", 0x6700},                              // too short to be an APDU
    };
    for (const row& r : before_selection) EXPECT_EQ(card.sw_of(r.apdu), r.sw) << r.apdu;
    EXPECT_FALSE(card.applet.selected());

    // With P2 00 the selection returns the FCI: 84 07 and the seven name bytes make 9, the length
    // after 6F. SELECT uses P2 0C, which asks for no data, so the status word comes back alone.
    const bytes fci = card.send(hex("00 A4 04 00 07 F0 51 56 4D 4F 43 01 00"));
    EXPECT_EQ(fci, hex("6F 09 84 07 F0 51 56 4D 4F 43 01 90 00"));
    EXPECT_EQ(card.send(hex(SELECT)), hex("90 00"));
    EXPECT_TRUE(card.applet.selected());
    // A reset drops the selection, so the same GET DATA that needs a selected card is refused
    // again.
    card.applet.reset();
    EXPECT_FALSE(card.applet.selected());
    EXPECT_EQ(card.sw_of("00 CA DF 20 00"), 0x6985);
    EXPECT_TRUE(card.store.saved.empty());  // nothing of this touched the record
}

TEST(CardApplet, NothingEnrolled) {
    test_card card;
    ASSERT_EQ(card.sw_of(SELECT), 0x9000);
    // Without a template there is nothing to compare with. The answer is 6A88 and no try is spent,
    // which the unchanged record at the end confirms.
    EXPECT_EQ(card.verify(generated_enrolment().genuine), 0x6A88);
    EXPECT_EQ(card.sw_of("00 21 00 81"), 0x6A88);
    EXPECT_EQ(card.sw_of("00 CA 00 C5 00"), 0x6A88);
    EXPECT_EQ(card.sw_of("00 44 00 00"), 0x6A88);  // nothing to close the enrolment on
    // The seven status bytes are life cycle 03, tries left 05, tries maximum 05, then the template
    // and header lengths, two bytes each and both zero here.
    EXPECT_EQ(card.send(hex("00 CA DF 20 00")), hex("DF 20 07 03 05 05 00 00 00 00 90 00"));
    EXPECT_EQ(card.applet.record(), card_record{});
}

TEST(CardApplet, EnrolsByExtendedLengthAndByChainingEverySizeTheLibraryWrites) {
    const enrolment& e = generated_enrolment();
    // Without pairs the value is 590 bytes: 5 of version and rate, 580 of tiles and 5 of
    // parameters. That is 02 4E, and with 4 bytes of tag and length the whole is 594. The largest
    // pair element adds 4 + 256 bytes, which gives 854.
    const bytes sizes[] = {template_without_pairs(e.moc_template), e.moc_template, template_with_largest_pairs(e.moc_template)};
    EXPECT_EQ(sizes[0].size(), 594u);
    EXPECT_EQ(bytes(sizes[0].begin(), sizes[0].begin() + 5), hex("C6 82 02 4E 03"));
    EXPECT_EQ(sizes[2].size(), 854u);
    for (const bytes& t : sizes) {
        for (const bool chained : {false, true}) {
            // A new card for each size and transport, so that no earlier object or closed
            // enrolment affects the result.
            test_card card;
            ASSERT_EQ(card.sw_of(SELECT), 0x9000);
            if (chained) {
                const std::vector<bytes> chain = build_chain(0, 0xDA, 0x00, 0xC6, t, 0);
                // Division rounded up: 594 bytes need 3 links and 854 need 4.
                ASSERT_EQ(chain.size(), (t.size() + 254) / 255);
                for (const bytes& command : chain) ASSERT_EQ(sw(card.send(command)), 0x9000);
            } else {
                ASSERT_EQ(card.put(OBJECT_TEMPLATE, t), 0x9000);
            }
            EXPECT_EQ(card.applet.record().moc_template, t) << t.size() << (chained ? " chained" : " extended");
            ASSERT_EQ(card.put(OBJECT_HEADER, e.header), 0x9000);
            // The header comes back exactly; the template never leaves the card.
            EXPECT_EQ(card.send(hex("00 CA 00 C5 00")), build_response(e.header, 0x9000));
            // The header is 111 bytes, or 6F. Le 10 asks for 16, so the card answers with the
            // right length instead of a cut object, and does the same when Le is absent.
            EXPECT_EQ(card.sw_of("00 CA 00 C5 10"), 0x6C6F);  // Le too short: 6C and the exact length
            EXPECT_EQ(card.sw_of("00 CA 00 C5"), 0x6C6F);
            // Reading the template is refused with 6982 even though one is stored, unlike the 6A88
            // for an absent object.
            EXPECT_EQ(card.sw_of("00 CA 00 C6 00"), 0x6982);
            // The status object carries the length in two bytes, most significant first: 594
            // becomes 02 52.
            const std::uint8_t high = static_cast<std::uint8_t>(t.size() >> 8), low = static_cast<std::uint8_t>(t.size());
            EXPECT_EQ(card.send(hex("00 CA DF 20 00")),
                      (bytes{0xDF, 0x20, 0x07, 0x03, 0x05, 0x05, high, low, 0x00, 0x6F, 0x90, 0x00}));
            // The card's decision on this template is the library's own.
            qv::card_decision decision{};
            qv::decide_on_card(t.data(), static_cast<std::uint32_t>(t.size()), e.genuine.data(),
                               static_cast<std::uint32_t>(e.genuine.size()), &decision);
            // The expected answer is computed, not fixed, because two of the three templates have
            // had their pair table removed or replaced and need not match the genuine finger. A
            // match needs code 0 and a score above zero; otherwise the first of five tries is
            // gone, hence 63C4.
            EXPECT_EQ(card.verify(e.genuine), decision.code == 0 && decision.score > 0 ? 0x9000 : 0x63C4);
        }
    }
}

TEST(CardApplet, EnrolmentOnlyWhileOpen) {
    const enrolment& e = generated_enrolment();
    {
        test_card card;  // closed by ACTIVATE
        card.enrol();
        // Wrong parameters and unexpected data are both refused without closing the enrolment,
        // since the plain command after them still succeeds.
        EXPECT_EQ(card.sw_of("00 44 00 01"), 0x6A86);
        EXPECT_EQ(card.sw_of("00 44 00 00 01 00"), 0x6700);
        EXPECT_EQ(card.sw_of("00 44 00 00"), 0x9000);
        EXPECT_EQ(card.applet.record().life_cycle, LIFE_CYCLE_OPERATIONAL);
        // Activation works once. In the operational state it is refused, as are both PUT DATA
        // commands below.
        EXPECT_EQ(card.sw_of("00 44 00 00"), 0x6985);
        EXPECT_EQ(card.put(OBJECT_TEMPLATE, e.moc_template), 0x6985);
        EXPECT_EQ(card.put(OBJECT_HEADER, e.header), 0x6985);
    }
    {
        test_card card;  // closed by the first VERIFY, whatever its result
        card.enrol();
        EXPECT_EQ(card.put(OBJECT_TEMPLATE, e.moc_template), 0x9000);  // still open: may be replaced
        // A mismatch is enough to close the enrolment, so a host must store both objects before
        // its first comparison.
        EXPECT_EQ(card.verify(e.impostor), 0x63C4);
        EXPECT_EQ(card.applet.record().life_cycle, LIFE_CYCLE_OPERATIONAL);
        EXPECT_EQ(card.put(OBJECT_HEADER, e.header), 0x6985);
    }
}

TEST(CardApplet, RefusesMalformedObjects) {
    const enrolment& e = generated_enrolment();
    test_card card;
    ASSERT_EQ(card.sw_of(SELECT), 0x9000);
    bytes trailing = e.moc_template;
    trailing.push_back(0);
    bytes cut = e.moc_template;
    cut.pop_back();
    bytes version = e.moc_template;
    version[4] = 0x02;
    const bytes too_large(MAXIMUM_TEMPLATE + 1, 0x00);
    struct row {
        std::uint16_t object;
        bytes value;
        std::uint16_t sw;
    };
    const row rows[] = {
        {OBJECT_TEMPLATE, trailing, 0x6A80},
        {OBJECT_TEMPLATE, cut, 0x6A80},
        {OBJECT_TEMPLATE, version, 0x6A80},
        {OBJECT_TEMPLATE, e.header, 0x6A80},  // a header is no template
        {OBJECT_TEMPLATE, hex("C6 01 03"), 0x6A80},
        {OBJECT_TEMPLATE, hex("C6 03 03 00 00"), 0x6A80},  // the comparison could never read it
        {OBJECT_TEMPLATE, hex("00 00 00 00 00"), 0x6A80},  // a raw template cut short
        {OBJECT_TEMPLATE, bytes(MAXIMUM_TEMPLATE, 0xC6), 0x6A80},  // the largest size: read, then refused
        {OBJECT_TEMPLATE, too_large, 0x6A84},
        {OBJECT_HEADER, bytes(MAXIMUM_HEADER, 0xC5), 0x6A80},
        {OBJECT_HEADER, bytes(MAXIMUM_HEADER + 1, 0xC5), 0x6A84},
        {OBJECT_HEADER, e.moc_template, 0x6A84},  // larger than any header
        {OBJECT_HEADER, hex("C5 01 03"), 0x6A80},  // the header reader refuses it
        {OBJECT_HEADER, hex("C5 04 02 01 01 01"), 0x6A80},
        {OBJECT_STATUS, hex("DF 20 00"), 0x6A86},
        {0x0001, hex("01"), 0x6A86},
    };
    for (const row& r : rows) EXPECT_EQ(card.put(r.object, r.value), r.sw) << r.value.size();
    // The template the comparison refuses is not stored: enrolment stays
    // open and nothing can be activated.
    EXPECT_TRUE(card.applet.record().moc_template.empty());
    EXPECT_EQ(card.sw_of("00 44 00 00"), 0x6A88);
    EXPECT_EQ(card.sw_of("00 DA 00 C6"), 0x6700);
    // A header with its subtype trailer is accepted, anything else after it is not.
    bytes with_trailer = e.header;
    for (const int b : {0xC2, 0x01, 0x07}) with_trailer.push_back(static_cast<std::uint8_t>(b));
    EXPECT_EQ(card.put(OBJECT_HEADER, with_trailer), 0x9000);
    with_trailer.push_back(0);
    EXPECT_EQ(card.put(OBJECT_HEADER, with_trailer), 0x6A80);
    EXPECT_EQ(card.store.saved.size(), 1u);
}

TEST(CardApplet, VerifyCountsTriesResetsOnMatchAndBlocks) {
    const enrolment& e = generated_enrolment();
    test_card card;
    card.enrol();
    // VERIFY without data is a query. It reports the counter in the low digit of 63Cx and spends
    // nothing, as the 63C3 further down shows again after two mismatches.
    EXPECT_EQ(card.sw_of("00 21 00 81"), 0x63C5);  // no data: tries left
    EXPECT_EQ(card.verify(e.impostor), 0x63C4);
    EXPECT_EQ(card.verify(e.impostor), 0x63C3);
    EXPECT_EQ(card.sw_of("00 21 00 81"), 0x63C3);
    // A match puts the counter back to its maximum, from 3 to 5, and marks the session as
    // verified, so the query then answers 9000 instead of 63C5.
    EXPECT_EQ(card.verify(e.genuine), 0x9000);
    EXPECT_EQ(card.applet.record().tries_left, 5);
    EXPECT_EQ(card.sw_of("00 21 00 81"), 0x9000);  // verified in this session
    card.applet.reset();
    ASSERT_EQ(card.sw_of(SELECT), 0x9000);
    EXPECT_EQ(card.sw_of("00 21 00 81"), 0x63C5);  // a reset ends it
    // The mismatch that spends the last try still answers 63C0. The blocked status 6983 starts
    // with the next command.
    for (const int expected : {0x63C4, 0x63C3, 0x63C2, 0x63C1, 0x63C0})
        EXPECT_EQ(card.verify(e.impostor), expected);
    EXPECT_EQ(card.verify(e.genuine), 0x6983);  // blocked: even the right finger
    EXPECT_EQ(card.sw_of("00 21 00 81"), 0x6983);
    EXPECT_EQ(card.applet.record().tries_left, 0);
    // Wrong parameters are reported as 6A86 even on a blocked card, so they are checked before the
    // counter.
    EXPECT_EQ(card.sw_of("00 21 01 81"), 0x6A86);
    EXPECT_EQ(card.sw_of("00 21 00 80"), 0x6A86);
}

TEST(CardApplet, DecisionsEqualTheHostValidationOnRealImages) {
    QV_REQUIRE_SAMPLE_DATA();
    // Enrol the first impression of two fingers; every impression of
    // either finger is answered 9000 exactly when the validation matches.
    const auto paths = qv_test::sample_images("fvc2002-db1b");
    ASSERT_GE(paths.size(), 16u);
    // Entries 0 and 8 are the first impressions of the two fingers, and the inner loop runs
    // through all 16 images against each.
    for (std::size_t enrolled : {0u, 8u}) {
        qv_test::gray_image image;
        ASSERT_TRUE(qv_test::read_gray_tiff(paths[enrolled], &image));
        const fingerprint_image record = image.record();
        std::uint8_t *h = nullptr, *t = nullptr;
        std::int32_t hl = 0, tl = 0;
        ASSERT_EQ(qv_image_to_moc_template(&record, 214748, FORMAT_MOC_TILES, &h, &hl, &t, &tl, nullptr), QV_OK);
        // The library's buffers are copied before they are freed; later calls use the copies.
        const bytes header(h, h + hl), moc_template(t, t + tl);
        qv_free_template(h);
        qv_free_template(t);
        for (std::size_t i = 0; i < 16; ++i) {
            qv_test::gray_image probe;
            ASSERT_TRUE(qv_test::read_gray_tiff(paths[i], &probe));
            const fingerprint_image p = probe.record();
            std::int32_t score = -1;
            ASSERT_EQ(qv_image_validate_moc_template(&p, header.data(), hl, moc_template.data(), tl, &score), QV_OK);
            std::uint8_t* d = nullptr;
            std::int32_t dl = 0;
            ASSERT_EQ(qv_image_to_verification_data(&p, header.data(), hl, &d, &dl), QV_OK);
            const bytes data(d, d + dl);
            qv_free_template(d);
            if (data.empty()) continue;  // the host sends nothing
            // Each probe gets a new card. On a shared one the first VERIFY would close the
            // enrolment and earlier mismatches would change the 63C4 expected here. No header is
            // stored, as the comparison on the card needs only the template.
            test_card card;
            ASSERT_EQ(card.sw_of(SELECT), 0x9000);
            ASSERT_EQ(card.put(OBJECT_TEMPLATE, moc_template), 0x9000);
            EXPECT_EQ(card.verify(data), score > 0 ? 0x9000 : 0x63C4) << paths[i] << " score " << score;
        }
    }
}

TEST(CardApplet, MalformedVerificationDataIsRefusedWithoutHarm) {
    const enrolment& e = generated_enrolment();
    test_card card;
    card.enrol();
    const card_record before = card.applet.record();
    // Envelope errors: refused before any comparison, no try counted.
    const bytes envelopes[] = {
        hex("7F 2E 00"),                          // no data element
        hex("7F 2E 02 81 00"),                    // empty data element
        hex("7F 2E 03 82 01 AA"),                 // another inner tag
        hex("7F 2F 03 81 01 AA"),                 // another template
        hex("7F 2E 03 81 01 AA 00"),              // bytes after the template
        hex("7F 2E 04 81 01 AA 00"),              // bytes after the data element
        hex("7F 2E 03 81 02 AA"),                 // data element cut short
        hex("7F 2E 85 00 00 00 00 01 81"),        // refused length form
        hex("81 03 C7 01 03"),                    // no template around it
    };
    for (const bytes& field : envelopes)
        EXPECT_EQ(sw(card.send(build_command(0, 0x21, 0, 0x81, field, 0))), 0x6A80) << field.size();
    EXPECT_EQ(card.applet.record(), before);
    EXPECT_TRUE(card.store.saved.size() == 2u);  // only the two PUT DATA
    // Data the comparison refuses: the try counts, the answer is 6A80.
    const bytes refused = hex("C7 83 00");
    qv::card_decision decision{};
    ASSERT_NE(qv::decide_on_card(e.moc_template.data(), static_cast<std::uint32_t>(e.moc_template.size()), refused.data(),
                                 static_cast<std::uint32_t>(refused.size()), &decision),
              QV_OK);
    EXPECT_EQ(card.verify(refused), 0x6A80);
    EXPECT_EQ(card.applet.record().tries_left, 4);
    bytes cut = e.genuine;
    cut.resize(cut.size() / 2);
    EXPECT_NE(card.verify(cut), 0x9000);
    EXPECT_EQ(card.applet.record().tries_left, 3);
    // Every saved record reads back.
    for (const bytes& saved : card.store.saved) {
        card_record r;
        EXPECT_EQ(parse_record(saved, test_keys(), &r), "");
    }
}

TEST(CardApplet, ChainingErrors) {
    const enrolment& e = generated_enrolment();
    test_card card;
    card.enrol();
    const std::vector<bytes> chain = build_chain(0, 0x21, 0, 0x81, biometric_field(e.genuine), 0);
    ASSERT_GE(chain.size(), 3u);
    ASSERT_EQ(sw(card.send(chain[0])), 0x9000);
    // The interrupting command is itself refused, and the pending data goes with it.
    EXPECT_EQ(card.sw_of("00 CA DF 20 00"), 0x6883);  // another command inside a chain
    ASSERT_EQ(sw(card.send(chain[1])), 0x9000);       // the chain was dropped: this starts a new one
    // The assembled field lacks the opening 7F 2E, so it fails as an envelope and no try is
    // counted.
    EXPECT_EQ(sw(card.send(chain.back())), 0x6A80);    // a chain without its beginning is malformed
    EXPECT_EQ(card.sw_of("10 CA DF 20 00"), 0x6884);   // GET DATA does not chain
    EXPECT_EQ(card.sw_of("10 21 00 81"), 0x6700);      // a chained command carries data
    bytes big(255, 0xAA);
    std::uint16_t last = 0x9000;
    // Links of 255 bytes are sent until the card refuses to collect more. The bound of 80 links,
    // 20400 bytes, keeps the loop finite if it never does.
    for (int i = 0; i < 80 && last == 0x9000; ++i) last = sw(card.send(build_command(0x10, 0xDA, 0x00, 0xC6, big, 0)));
    EXPECT_EQ(last, 0x6A84);
    // The overflow must also have dropped its chain. If PUT DATA were still pending, the first
    // VERIFY link would be answered 6883.
    for (const bytes& command : chain) ASSERT_NE(sw(card.send(command)), 0x6883);
    EXPECT_EQ(card.applet.record().tries_left, 5);  // the last full chain matched
}

TEST(CardApplet, AFailedStoreLeavesTheRecordAndAnswers6581) {
    const enrolment& e = generated_enrolment();
    test_card card;
    card.enrol();
    const card_record before = card.applet.record();
    // Enrolment is still open and both objects are valid, so the commands below get as far as the
    // store and fail there.
    card.store.refuse = true;
    EXPECT_EQ(card.put(OBJECT_TEMPLATE, e.moc_template), 0x6581);
    EXPECT_EQ(card.sw_of("00 44 00 00"), 0x6581);
    // The try cannot be counted, so no comparison runs.
    EXPECT_EQ(card.verify(e.genuine), 0x6581);
    // The query shows two things: the counter is still 5, and the genuine data did not verify the
    // session, which would have answered 9000.
    EXPECT_EQ(card.sw_of("00 21 00 81"), 0x63C5);
    EXPECT_EQ(card.applet.record(), before);
}

TEST(CardApplet, AFailedSelectKeepsTheSelectedApplicationAndItsSession) {
    const enrolment& e = generated_enrolment();
    test_card card;
    card.enrol();
    ASSERT_EQ(card.verify(e.genuine), 0x9000);
    // Middleware probing for its own applications between our commands.
    EXPECT_EQ(card.sw_of("00 A4 04 00 07 A0 00 00 03 08 00 00 00"), 0x6A82);
    EXPECT_TRUE(card.applet.selected());
    EXPECT_EQ(card.sw_of("00 21 00 81"), 0x9000);  // still verified
    // Selecting our own application again starts a new session.
    ASSERT_EQ(card.sw_of(SELECT), 0x9000);
    EXPECT_EQ(card.sw_of("00 21 00 81"), 0x63C5);
}

TEST(CardApplet, LimitsAtAndPastTheirValues) {
    const enrolment& e = generated_enrolment();
    {
        // Le equal to the object's length is enough; one less is 6Cxx.
        test_card card;
        card.enrol();
        EXPECT_EQ(card.send(hex("00 CA 00 C5 6F")), build_response(e.header, 0x9000));
        EXPECT_EQ(card.sw_of("00 CA 00 C5 6E"), 0x6C6F);
        EXPECT_EQ(sw(card.send(hex("00 CA DF 20 0A"))), 0x9000);
        EXPECT_EQ(card.sw_of("00 CA DF 20 09"), 0x6C0A);
        EXPECT_EQ(sw(card.send(hex("00 CA DF 21 2B"))), 0x9000);
        EXPECT_EQ(card.sw_of("00 CA DF 21 2A"), 0x6C2B);
    }
    {
        // The largest retry limit: 15 tries, 63CF down to 63C0, then blocked.
        card_record record;
        record.tries_maximum = record.tries_left = MAXIMUM_TRIES;
        test_card card(record);
        card.enrol();
        EXPECT_EQ(card.sw_of("00 21 00 81"), 0x63CF);
        for (int left = 14; left >= 0; --left) EXPECT_EQ(card.verify(e.impostor), 0x63C0 | left);
        EXPECT_EQ(card.verify(e.genuine), 0x6983);
    }
    // The largest data field: 16 384 bytes reach the command (here data
    // the comparison refuses: a try), one more byte is refused before
    // anything is counted, in one extended APDU or in a chain.
    const auto field_of = [](std::size_t total) {
        bytes data(total - 9, 0xC7);
        return biometric_field(data);
    };
    ASSERT_EQ(field_of(MAXIMUM_CHAIN).size(), MAXIMUM_CHAIN);
    struct row {
        std::size_t size;
        bool chained;
        std::uint16_t sw;
        std::uint8_t tries_left;
    };
    const row rows[] = {{MAXIMUM_CHAIN, false, 0x6A80, 4},
                        {MAXIMUM_CHAIN, true, 0x6A80, 4},
                        {MAXIMUM_CHAIN + 1, false, 0x6A84, 5},
                        {MAXIMUM_CHAIN + 1, true, 0x6A84, 5},
                        {19993, false, 0x6A84, 5},
                        {65528, false, 0x6A84, 5}};
    for (const row& r : rows) {
        test_card card;
        card.enrol();
        const bytes field = field_of(r.size);
        std::uint16_t last = 0;
        if (r.chained) {
            for (const bytes& command : build_chain(0, 0x21, 0, 0x81, field, 0)) {
                last = sw(card.send(command));
                if (last != 0x9000) break;
            }
        } else {
            last = sw(card.send(build_command(0, 0x21, 0, 0x81, field, 0, true)));
        }
        EXPECT_EQ(last, r.sw) << r.size << (r.chained ? " chained" : " extended");
        EXPECT_EQ(card.applet.record().tries_left, r.tries_left) << r.size;
    }
}

TEST(CardApplet, EnrolmentNeedsTheIssuersSignatureOverAFreshChallenge) {
    const enrolment& e = generated_enrolment();
    const signing_key issuer = signing_key::generate(), other = signing_key::generate();
    card_record record;
    record.has_issuer = true;
    record.issuer = issuer.public_half;
    record.serial = {{9, 8, 7, 6, 5, 4, 3, 2}};
    test_card card(record);
    ASSERT_EQ(card.sw_of(SELECT), 0x9000);
    EXPECT_EQ(card.put(OBJECT_TEMPLATE, e.moc_template), 0x6982);
    EXPECT_EQ(card.sw_of("00 44 00 00"), 0x6982);
    const auto challenge = [&] {
        const bytes r = card.send(hex("00 84 00 00 20"));
        EXPECT_EQ(sw(r), 0x9000);
        return bytes(r.begin(), r.end() - 2);
    };
    const auto answer = [&](const signing_key& key, const bytes& c, const card_serial& serial) {
        return sw(card.send(build_command(0, 0x82, 0, 0, sign(key, issuer_message(serial, c)), 0)));
    };
    EXPECT_EQ(card.sw_of("00 84 00 00 1F"), 0x6C20);
    EXPECT_EQ(card.sw_of("00 84 00 01 20"), 0x6A86);
    EXPECT_EQ(answer(issuer, bytes(32), record.serial), 0x6985);  // no challenge given yet
    const bytes first = challenge(), second = challenge();
    EXPECT_NE(first, second);
    EXPECT_EQ(answer(issuer, first, record.serial), 0x6300);  // only the latest challenge counts
    bytes c = challenge();
    EXPECT_EQ(answer(other, c, record.serial), 0x6300);  // another issuer
    EXPECT_EQ(answer(issuer, c, record.serial), 0x6985);  // a challenge answers one attempt
    c = challenge();
    EXPECT_EQ(answer(issuer, c, card_serial{}), 0x6300);  // signed for another card
    c = challenge();
    EXPECT_EQ(sw(card.send(build_command(0, 0x82, 0, 0, bytes(63), 0))), 0x6700);
    EXPECT_EQ(answer(issuer, c, record.serial), 0x6985);  // the wrong length used it up
    EXPECT_EQ(card.put(OBJECT_TEMPLATE, e.moc_template), 0x6982);
    EXPECT_TRUE(card.store.saved.empty());

    c = challenge();
    EXPECT_EQ(answer(issuer, c, record.serial), 0x9000);
    EXPECT_EQ(card.put(OBJECT_TEMPLATE, e.moc_template), 0x9000);
    EXPECT_EQ(card.put(OBJECT_HEADER, e.header), 0x9000);
    card.applet.reset();  // the authentication lasts one session
    ASSERT_EQ(card.sw_of(SELECT), 0x9000);
    EXPECT_EQ(card.sw_of("00 44 00 00"), 0x6982);

    test_card open_card;  // no issuer key: nothing to authenticate against
    ASSERT_EQ(open_card.sw_of(SELECT), 0x9000);
    EXPECT_EQ(sw(open_card.send(build_command(0, 0x82, 0, 0, bytes(64), 0))), 0x6A88);
}

TEST(CardApplet, SignsAProofOnlyAfterAMatchInThisSession) {
    const enrolment& e = generated_enrolment();
    card_record record;
    record.serial = {{1, 2, 3, 4, 5, 6, 7, 8}};
    test_card card(record);
    card.enrol();
    const bytes identity = card.send(hex("00 CA DF 21 00"));
    ASSERT_EQ(identity.size(), 3u + 40u + 2u);
    EXPECT_EQ(bytes(identity.begin(), identity.begin() + 11), hex("DF 21 28 01 02 03 04 05 06 07 08"));
    EXPECT_EQ(bytes(identity.begin() + 11, identity.end() - 2),
              bytes(test_keys().signer.public_half.begin(), test_keys().signer.public_half.end()));

    const bytes challenge(16, 0x5A);
    const auto prove = [&](const bytes& c, std::uint32_t le) { return card.send(build_command(0, 0x88, 0, 0, c, le)); };
    EXPECT_EQ(sw(prove(challenge, 256)), 0x6982);  // no match yet
    EXPECT_EQ(card.verify(e.impostor), 0x63C4);
    EXPECT_EQ(sw(prove(challenge, 256)), 0x6982);
    ASSERT_EQ(card.verify(e.genuine), 0x9000);
    EXPECT_EQ(sw(prove(bytes(15), 256)), 0x6700);
    EXPECT_EQ(sw(prove(bytes(129), 256)), 0x6700);
    EXPECT_EQ(sw(prove(bytes(128), 256)), 0x9000);
    EXPECT_EQ(sw(prove(challenge, 0x48)), 0x6C49);
    const bytes proof = prove(challenge, 0x49);
    ASSERT_EQ(proof.size(), PROOF_BYTES + 2);
    EXPECT_EQ(bytes(proof.begin(), proof.begin() + 9), hex("01 02 03 04 05 06 07 08 05"));
    const bytes message = proof_message(record.serial, 5, challenge);
    EXPECT_TRUE(signature_valid(test_keys().signer.public_half, message, proof.data() + 9, SIGNATURE_BYTES));
    // What it signs: its context, the serial, the tries left, the challenge.
    EXPECT_EQ(bytes(message.begin(), message.begin() + 23), bytes(PROOF_CONTEXT, PROOF_CONTEXT + 23));
    EXPECT_EQ(message.size(), 23u + 8u + 1u + 16u);
    EXPECT_FALSE(signature_valid(test_keys().signer.public_half, proof_message(record.serial, 4, challenge), proof.data() + 9,
                                 SIGNATURE_BYTES));
    card.applet.reset();
    ASSERT_EQ(card.sw_of(SELECT), 0x9000);
    EXPECT_EQ(sw(prove(challenge, 256)), 0x6982);  // the match does not outlive the session
}

TEST(CardApplet, BiometricInformationForGenericMiddleware) {
    const enrolment& e = generated_enrolment();
    test_card card;
    card.enrol();
    // One template: reference 81, a finger, format owner 0000 type 0003,
    // retry limit 5 and 5 tries left.
    EXPECT_EQ(card.send(hex("00 CA 7F 61 00")),
              hex("7F 61 1A 02 01 01 7F 60 14 83 01 81 A1 0B 81 01 08 87 02 00 00 88 02 00 03 53 02 05 05 90 00"));
    // With the finger position in the header (7: left index).
    bytes with_position = e.header;
    for (const int b : {0xC2, 0x01, 0x07}) with_position.push_back(static_cast<std::uint8_t>(b));
    ASSERT_EQ(card.put(OBJECT_HEADER, with_position), 0x9000);
    ASSERT_EQ(card.verify(e.impostor), 0x63C4);
    EXPECT_EQ(card.send(hex("00 CA 7F 61 00")),
              hex("7F 61 1D 02 01 01 7F 60 17 83 01 81 A1 0E 81 01 08 82 01 0A 87 02 00 00 88 02 00 03 53 02 05 04 90 00"));
    EXPECT_EQ(card.sw_of("00 CA 7F 61 1F"), 0x6C20);
}

TEST(CardReaderLink, OneByteMessages) {
    test_card card;
    struct row {
        std::uint8_t byte;
        vpcd_step step;
        bytes answer;
    };
    const row rows[] = {
        {0x00, vpcd_step::ambiguous_off, {}},
        {0x01, vpcd_step::ambiguous_on, {}},
        {0x02, vpcd_step::ambiguous_on, {}},
        {0x04, vpcd_step::answer, bytes(ANSWER_TO_RESET.begin(), ANSWER_TO_RESET.end())},
        {0x03, vpcd_step::answer, hex("67 00")},
        {0x05, vpcd_step::answer, hex("67 00")},
        {0xFF, vpcd_step::answer, hex("67 00")},
    };
    for (const row& r : rows) {
        bytes answer{0xEE};
        EXPECT_EQ(vpcd_answer(&card.applet, {r.byte}, &answer), r.step) << int(r.byte);
        EXPECT_EQ(answer, r.answer) << int(r.byte);
    }
    // The answer to reset announces selection by full DF name, chaining
    // and extended length, and its check byte closes it.
    EXPECT_EQ(bytes(ANSWER_TO_RESET.begin(), ANSWER_TO_RESET.end()), hex("3B 85 01 80 73 80 00 C0 37"));
    std::uint8_t check = 0;
    for (std::size_t i = 1; i < ANSWER_TO_RESET.size(); ++i) check ^= ANSWER_TO_RESET[i];
    EXPECT_EQ(check, 0);
}
