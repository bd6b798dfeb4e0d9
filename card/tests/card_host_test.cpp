// The host's commands against the card application in process: both ways
// of carrying long data, the fall-back from extended length to chaining,
// the trace, and the card program on its socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "card_client.h"
#include "card_fixtures.h"
#include "synthetic_finger.h"
#include "tool_test_support.h"

using namespace card_test;
using namespace qvcard;

namespace {

// The card application as the transport; optionally a card that answers
// 6700 to extended APDUs, or a reader path whose transmission of them
// fails after the card has executed them.
class applet_transport : public qvtool::apdu_transport {
public:
    explicit applet_transport(card_record record = card_record{}) : applet(std::move(record), &store, test_keys().signer) {}
    bytes transmit(const bytes& command) override {
        sizes.push_back(command.size());
        if (short_only && command.size() > 261) return hex("67 00");
        bytes response = applet.process(command);
        if (lose_long_answers && command.size() > 261) throw qvtool::card_error("transmission failed", qvtool::EXIT_CARD);
        return response;
    }
    memory_store store;
    card_applet applet;
    bool short_only = false;
    bool lose_long_answers = false;
    std::vector<std::size_t> sizes;
};

}  // namespace

TEST(CardHost, EnrolsAndVerifiesInEveryApduMode) {
    const enrolment& e = generated_enrolment();
    struct row {
        qvtool::apdu_mode mode;
        bool short_only;
        std::size_t verify_apdus;
    };
    // 1092..1160-byte verification data: one extended APDU, or a chain.
    const row rows[] = {{qvtool::apdu_mode::extended, false, 1},
                        {qvtool::apdu_mode::chaining, false, 5},
                        {qvtool::apdu_mode::automatic, false, 1},
                        {qvtool::apdu_mode::automatic, true, 5}};  // 6700 to extended: the chain follows
    for (const row& r : rows) {
        applet_transport card;
        card.short_only = r.short_only;
        qvtool::card_client client(&card, r.mode);
        client.select();
        ASSERT_EQ(client.put_object(OBJECT_TEMPLATE, e.moc_template), SW_OK);
        ASSERT_EQ(client.put_object(OBJECT_HEADER, e.header), SW_OK);
        ASSERT_EQ(client.activate(), SW_OK);
        EXPECT_EQ(client.read_header(), e.header);
        const card_status s = client.status();
        EXPECT_EQ(s.life_cycle, LIFE_CYCLE_OPERATIONAL);
        EXPECT_EQ(s.template_length, e.moc_template.size());
        EXPECT_EQ(s.header_length, e.header.size());
        EXPECT_EQ(client.verify(e.impostor), 0x63C4);
        EXPECT_EQ(client.verify(e.genuine), SW_OK);
        EXPECT_EQ(client.last_command_count(), r.verify_apdus);
        // Header of the APDU(s) and of 7F2E 82 LL LL 81 82 LL LL: 4 + 3
        // (extended Lc) + 9, or 5 per short command of the chain + 9.
        const std::size_t overhead = r.verify_apdus == 1 ? 7 + 9 : 5 * r.verify_apdus + 9;
        EXPECT_EQ(client.last_command_bytes(), e.genuine.size() + overhead);
        EXPECT_EQ(card.applet.record().tries_left, 5);
    }
}

TEST(CardHost, AFailedTransmissionIsNeverRepeated) {
    // The card executed the extended VERIFY but its answer was lost: the
    // host reports the failure instead of sending the attempt again as a
    // chain, which would count a second try.
    const enrolment& e = generated_enrolment();
    applet_transport card;
    qvtool::card_client client(&card, qvtool::apdu_mode::automatic);
    client.select();
    ASSERT_EQ(client.put_object(OBJECT_TEMPLATE, e.moc_template), SW_OK);
    card.lose_long_answers = true;
    card.sizes.clear();
    try {
        client.verify(e.impostor);
        FAIL() << "a lost answer passed";
    } catch (const qvtool::card_error& error) {
        EXPECT_NE(std::string(error.what()).find("not repeated"), std::string::npos) << error.what();
    }
    EXPECT_EQ(card.sizes.size(), 1u);
    EXPECT_EQ(card.applet.record().tries_left, 4);
}

TEST(CardHost, IssuerAuthenticationAndMatchProof) {
    const enrolment& e = generated_enrolment();
    const signing_key issuer = signing_key::generate();
    card_record record;
    record.has_issuer = true;
    record.issuer = issuer.public_half;
    record.serial = {{1, 1, 2, 3, 5, 8, 13, 21}};
    applet_transport card(record);
    qvtool::card_client client(&card, qvtool::apdu_mode::automatic);
    client.select();
    EXPECT_EQ(client.put_object(OBJECT_TEMPLATE, e.moc_template), SW_SECURITY_STATUS_NOT_SATISFIED);
    EXPECT_THROW(client.authenticate_issuer(signing_key::generate()), qvtool::card_error);
    client.authenticate_issuer(issuer);
    ASSERT_EQ(client.put_object(OBJECT_TEMPLATE, e.moc_template), SW_OK);
    ASSERT_EQ(client.activate(), SW_OK);

    const qvtool::card_client::identity id = client.read_identity();
    EXPECT_EQ(id.serial, record.serial);
    EXPECT_EQ(id.key, test_keys().signer.public_half);
    EXPECT_THROW(client.prove_match(id), qvtool::card_error);  // 6982: no match yet
    ASSERT_EQ(client.verify(e.impostor), 0x63C4);
    ASSERT_EQ(client.verify(e.genuine), SW_OK);
    EXPECT_EQ(client.prove_match(id).tries_left, 5);
    // Another card's key, or another serial, is a card fault.
    qvtool::card_client::identity wrong = id;
    wrong.key = signing_key::generate().public_half;
    try {
        client.prove_match(wrong);
        FAIL() << "a proof under another key passed";
    } catch (const qvtool::card_error& error) {
        EXPECT_NE(std::string(error.what()).find("card fault"), std::string::npos) << error.what();
    }
    wrong = id;
    wrong.serial[0] ^= 1;
    EXPECT_THROW(client.prove_match(wrong), qvtool::card_error);
}

TEST(CardHost, AFakeCardThatAlwaysAnswers9000ProvesNothing) {
    struct always_9000 : qvtool::apdu_transport {
        bytes transmit(const bytes&) override { return hex("90 00"); }
    } fake;
    qvtool::card_client client(&fake, qvtool::apdu_mode::automatic);
    client.select();
    EXPECT_EQ(client.verify(generated_enrolment().genuine), SW_OK);
    qvtool::card_client::identity trusted;
    trusted.key = test_keys().signer.public_half;
    EXPECT_THROW(client.prove_match(trusted), qvtool::card_error);
}

TEST(CardHost, TraceAndStatusTexts) {
    applet_transport card;
    std::string trace;
    // The callback appends to one string, which is cleared between commands so that each
    // comparison sees a single exchange.
    qvtool::card_client client(&card, qvtool::apdu_mode::automatic, [&](const std::string& line) { trace += line; });
    client.select();
    EXPECT_EQ(trace, "> 00 A4 04 0C 07 F0 51 56 4D 4F 43 01\n< 90 00\n");
    trace.clear();
    // The fresh card holds no header and answers 6A88, which the client turns into an exception.
    // The answer must already be in the trace by then.
    EXPECT_THROW(client.read_header(), qvtool::card_error);
    EXPECT_EQ(trace, "> 00 CA 00 C5 00\n< 6A 88\n");
    trace.clear();
    client.put_object(OBJECT_HEADER, generated_enrolment().header);
    // 22 characters are the marker and the first 7 bytes. Lc 6F is 111: the tag C5, its length
    // byte 6D and the 109 bytes that follow.
    EXPECT_EQ(trace.substr(0, 22), "> 00 DA 00 C5 6F C5 6D");
    EXPECT_NE(trace.find("\n  "), std::string::npos);  // long APDUs continue indented
    EXPECT_EQ(qvtool::status_text(0x63C2), "63C2 verification failed, 2 tries left");
    EXPECT_EQ(qvtool::status_text(0x6983), "6983 blocked: no tries left");
    // The low byte of a 6Cxx status carries the length, so 6F reads as 111.
    EXPECT_EQ(qvtool::status_text(0x6C6F), "6C6F wrong Le: the object has 111 bytes");
}

TEST(CardHost, TheCardProgramServesTheReaderSocket) {
    // A stand-in for the reader driver: listen, let qvmoc-card connect.
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_EQ(::listen(server, 1), 0);
    const tool_test::scratch_dir dir;
    const std::string port = std::to_string(ntohs(address.sin_port));
    const std::string state = dir / "card.state";
    const pid_t card = ::fork();
    ASSERT_GE(card, 0);
    if (card == 0) {
        // A cross build's program runs under its emulator, started by the shell.
        if (sizeof QV_PROGRAM_RUNNER > 1)
            ::execl("/bin/sh", "sh", "-c", "exec " QV_PROGRAM_RUNNER " \"$0\" \"$@\"", QVMOC_CARD, "--state",
                    state.c_str(), "--new", "--port", port.c_str(), static_cast<char*>(nullptr));
        else
            ::execl(QVMOC_CARD, "qvmoc-card", "--state", state.c_str(), "--new", "--port", port.c_str(),
                    static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto exchange = [](int fd, const bytes& message, bool answer) {
        bytes framed{static_cast<std::uint8_t>(message.size() >> 8), static_cast<std::uint8_t>(message.size())};
        framed.insert(framed.end(), message.begin(), message.end());
        EXPECT_EQ(::send(fd, framed.data(), framed.size(), 0), static_cast<ssize_t>(framed.size()));
        if (!answer) return bytes{};
        std::uint8_t size[2];
        EXPECT_EQ(::recv(fd, size, 2, MSG_WAITALL), 2);
        bytes reply(static_cast<std::size_t>(size[0] << 8 | size[1]));
        EXPECT_EQ(::recv(fd, reply.data(), reply.size(), MSG_WAITALL), static_cast<ssize_t>(reply.size()));
        return reply;
    };
    // No second card starts on the same record: not by its name, nor by
    // a symbolic or a hard link to it.
    {
        const int fd = ::accept(server, nullptr, nullptr);  // the first card is up and holds its lock
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::symlink(state.c_str(), (dir / "symlink").c_str()), 0);
        ASSERT_EQ(::link(state.c_str(), (dir / "hardlink").c_str()), 0);
        const std::pair<std::string, const char*> seconds[] = {{state, "another qvmoc-card uses this state file"},
                                                               {dir / "symlink", "symbolic link"},
                                                               {dir / "hardlink", "another qvmoc-card uses this state file"}};
        for (const auto& second : seconds) {
            const std::string command = std::string(QV_PROGRAM_RUNNER " '") + QVMOC_CARD + "' --state '" + second.first + "' --port " + port +
                                        " 2>'" + (dir / "second.err") + "'";
            const int status = std::system(command.c_str());
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << second.first << " " << status;
            const bytes err = tool_test::read_bytes(dir / "second.err");
            EXPECT_NE(std::string(err.begin(), err.end()).find(second.second), std::string::npos) << second.first;
        }
        ASSERT_EQ(::unlink((dir / "hardlink").c_str()), 0);
        ::close(fd);
    }
    for (int connection = 0; connection < 2; ++connection) {
        // The card comes back after the reader drops it.
        const int fd = ::accept(server, nullptr, nullptr);
        ASSERT_GE(fd, 0);
        exchange(fd, {0x01}, false);  // power on, at once followed by the ATR request
        EXPECT_EQ(exchange(fd, {0x04}, true), bytes(ANSWER_TO_RESET.begin(), ANSWER_TO_RESET.end()));
        EXPECT_EQ(exchange(fd, hex("00 A4 04 0C 07 F0 51 56 4D 4F 43 01"), true), hex("90 00"));
        EXPECT_EQ(exchange(fd, hex("00 CA DF 20 00"), true), hex("DF 20 07 03 05 05 00 00 00 00 90 00"));
        if (connection == 0) {
            // 1-byte commands: answered, and the session goes on.  A lone
            // 01 that nothing follows was a command, not a power-on.
            EXPECT_EQ(exchange(fd, {0x05}, true), hex("67 00"));
            EXPECT_EQ(exchange(fd, {0xFF}, true), hex("67 00"));
            EXPECT_EQ(exchange(fd, {0x01}, true), hex("67 00"));
            EXPECT_EQ(exchange(fd, hex("00 CA DF 20 00"), true), hex("DF 20 07 03 05 05 00 00 00 00 90 00"));
            exchange(fd, {0x02}, false);  // reset: the session ends
            EXPECT_EQ(exchange(fd, hex("00 CA DF 20 00"), true), hex("69 85"));
            // A lone 00 that nothing follows: the reader may be waiting
            // for an answer that cannot be given, so the card drops the
            // connection (and comes back).
            exchange(fd, {0x00}, false);
            std::uint8_t byte = 0;
            EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
        } else {
            exchange(fd, {0x02}, false);
            EXPECT_EQ(exchange(fd, hex("00 CA DF 20 00"), true), hex("69 85"));
        }
        ::close(fd);
    }
    ::close(server);
    ASSERT_EQ(::kill(card, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(card, &status, 0), card);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(tool_test::file_mode(state), 0600);
}

TEST(CardHost, OrientationVerificationDataOnTheCard) {
    // The other kind of verification data: orientation angles and
    // strengths of a 15 x 21 block grid with the pair table.
    qvtool::synthetic_finger f;
    f.seed = 3;
    const qvtool::gray_image enrolled = qvtool::make_synthetic_finger(f);
    // The record only points at the pixels of enrolled, which must therefore outlive it.
    const fingerprint_image record{300, 360, 500, 500, 0, 0, 0, enrolled.pixels.data()};
    bytes header, moc_template;
    ASSERT_TRUE(orientation_enrolment(record, &header, &moc_template));
    applet_transport card;
    qvtool::card_client client(&card, qvtool::apdu_mode::automatic);
    client.select();
    ASSERT_EQ(client.put_object(OBJECT_TEMPLATE, moc_template), SW_OK);
    ASSERT_EQ(client.put_object(OBJECT_HEADER, header), SW_OK);
    // The verification data is made from the header as the card returns it, not from the local
    // copy.
    const bytes stored = client.read_header();
    std::uint8_t* d = nullptr;
    std::int32_t dl = 0;
    ASSERT_EQ(qv_image_to_verification_data(&record, stored.data(), static_cast<std::int32_t>(stored.size()), &d, &dl), QV_OK);
    // The library allocated d, so the bytes are copied out before qv_free_template releases it.
    const bytes data(d, d + dl);
    qv_free_template(d);
    // 15 x 21 is 315 blocks with two values each, so the grid alone takes 630 bytes and the pair
    // table must add more.
    ASSERT_GT(data.size(), 2u * 315u);
    EXPECT_EQ(data[0], 0xC7);
    std::int32_t score = -1;
    ASSERT_EQ(qv_image_validate_moc_template(&record, stored.data(), static_cast<std::int32_t>(stored.size()), moc_template.data(),
                                             static_cast<std::int32_t>(moc_template.size()), &score),
              QV_OK);
    // The host's score predicts the card's answer. The check after it makes sure that the two did
    // not merely agree on a mismatch.
    EXPECT_EQ(client.verify(data), score > 0 ? SW_OK : 0x63C4);
    EXPECT_GT(score, 0);
}
