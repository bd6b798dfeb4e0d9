// The card's state record and files: exact bytes, the MAC, strict
// reading, atomic private writes, the lock on the record file itself, the
// names the card refuses, and the card refusing to start on a bad state.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>

#include "card_fixtures.h"
#include "card_record.h"
#include "state_file.h"
#include "tool_test_support.h"

using namespace card_test;
using namespace qvcard;

namespace {

card_record enrolled_record() {
    card_record r;
    r.moc_template = generated_enrolment().moc_template;
    r.header = generated_enrolment().header;
    r.life_cycle = LIFE_CYCLE_OPERATIONAL;
    r.tries_left = 3;
    r.serial = {{1, 2, 3, 4, 5, 6, 7, 8}};
    return r;
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The reason state_file::open gives, or "" when it opens.
std::string open_problem(const std::string& path) {
    try {
        state_file::open(path);
        return "";
    } catch (const state_error& e) {
        return e.what();
    }
}

void expect_refused(const std::string& path, const std::string& reason) {
    const std::string problem = open_problem(path);
    EXPECT_NE(problem.find(reason), std::string::npos) << path << ": " << problem;
}

std::string run_card(const std::string& arguments, const std::string& err, int* status) {
    const std::string command = std::string(QV_PROGRAM_RUNNER " '") + QVMOC_CARD + "' " + arguments + " --port 1 2>'" + err + "'";
    *status = std::system(command.c_str());
    const bytes text = tool_test::read_bytes(err);
    return std::string(text.begin(), text.end());
}

}  // namespace

TEST(CardState, ExactBytesOfAFreshCardUnderAKnownKey) {
    card_keys keys;
    for (std::size_t i = 0; i < keys.mac_key.size(); ++i) keys.mac_key[i] = static_cast<std::uint8_t>(i);
    card_record fresh;
    fresh.serial = {{1, 2, 3, 4, 5, 6, 7, 8}};
    // Magic and version 2, life cycle 03, 5 of 5 tries, no flags, no
    // objects, the serial, no issuer key; then HMAC-SHA-512-256 of those
    // 56 bytes under the key 00 01 .. 1F.
    const bytes expected = hex("51 56 43 41 52 44 02 00 03 05 05 00 00 00 00 00 01 02 03 04 05 06 07 08 "
                               "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                               "73 4F 81 3F 7E B7 C4 46 E2 57 DC A0 08 22 35 A2 2E 9D DA 39 FC 24 D9 26 69 61 09 1E BE 61 AD 2C");
    EXPECT_EQ(serialise_record(fresh, keys), expected);
}

TEST(CardState, RoundTripsAndRefusesEveryDamage) {
    card_record record = enrolled_record();
    record.has_issuer = true;
    record.issuer = test_keys().signer.public_half;
    const bytes good = serialise_record(record, test_keys());
    card_record back;
    ASSERT_EQ(parse_record(good, test_keys(), &back), "");
    EXPECT_EQ(back, record);
    // Any changed byte, any missing or extra byte is refused.
    for (std::size_t i = 0; i < good.size(); ++i) {
        bytes damaged = good;
        damaged[i] ^= 0x01;
        EXPECT_NE(parse_record(damaged, test_keys(), &back), "") << "byte " << i;
    }
    for (const std::size_t n : {std::size_t{0}, std::size_t{87}, good.size() - 1}) {
        const bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_NE(parse_record(cut, test_keys(), &back), "") << n;
    }
    bytes longer = good;
    longer.push_back(0);
    EXPECT_NE(parse_record(longer, test_keys(), &back), "");
    EXPECT_EQ(back, record);  // a refused read leaves the record alone

    // An edited try counter, sealed again with another card's key.
    card_record edited = record;
    edited.tries_left = 5;
    EXPECT_NE(parse_record(serialise_record(edited, card_keys::generate()), test_keys(), &back).find("MAC does not match"),
              std::string::npos);
    // A record of the first format is refused as such, not misread.
    EXPECT_NE(parse_record(hex("51 56 43 41 52 44 01 00 03 05 05 00 00 00 00 00 AE 43 C4 53"), test_keys(), &back)
                  .find("first format"),
              std::string::npos);
}

TEST(CardState, RefusesWellSealedButImpossibleRecords) {
    // A correct MAC does not make a record valid.
    struct row {
        const char* what;
        card_record record;
    };
    std::vector<row> rows;
    card_record r = enrolled_record();
    r.life_cycle = 0x07;
    rows.push_back({"unknown life cycle", r});
    r = enrolled_record();
    r.tries_left = 6;
    rows.push_back({"more tries than the limit", r});
    r = enrolled_record();
    r.tries_maximum = 0;
    r.tries_left = 0;
    rows.push_back({"no tries at all", r});
    r = enrolled_record();
    r.moc_template = hex("C6 01 03");
    rows.push_back({"malformed template", r});
    r = enrolled_record();
    r.moc_template = hex("C6 03 03 00 00");
    rows.push_back({"a template the comparison cannot read", r});
    r = enrolled_record();
    r.header = hex("C5 01 03");
    rows.push_back({"malformed header", r});
    r = enrolled_record();
    r.moc_template.clear();
    rows.push_back({"closed without a template", r});
    for (const row& x : rows) {
        card_record back;
        EXPECT_NE(parse_record(serialise_record(x.record, test_keys()), test_keys(), &back), "") << x.what;
    }
    // The largest objects the card takes, and the largest retry limit.
    r = enrolled_record();
    r.tries_maximum = r.tries_left = MAXIMUM_TRIES;
    r.moc_template = template_with_largest_pairs(r.moc_template);
    card_record back;
    EXPECT_EQ(parse_record(serialise_record(r, test_keys()), test_keys(), &back), "");
    r.tries_maximum = r.tries_left = MAXIMUM_TRIES + 1;
    EXPECT_NE(parse_record(serialise_record(r, test_keys()), test_keys(), &back), "");
}

TEST(CardState, FilesArePrivateReplacedAtomicallyAndLockedByInode) {
    const tool_test::scratch_dir dir;
    const std::string path = dir / "card.state";
    EXPECT_NE(open_problem(path).find("--new"), std::string::npos);  // nothing there: no silent new card
    new_card setup;
    setup.tries = MAXIMUM_TRIES;
    {
        const auto card = state_file::create(path, setup);
        EXPECT_EQ(card->record().tries_maximum, MAXIMUM_TRIES);
        EXPECT_EQ(tool_test::file_mode(path), 0600);
        EXPECT_EQ(tool_test::file_mode(key_file_of(path)), 0600);
        EXPECT_THROW(state_file::create(path, setup), state_error);  // never over an existing card
        // While it runs, no second card opens the file, before or after
        // the first one has replaced it.
        expect_refused(path, "another qvmoc-card uses this state file");
        card_record record = enrolled_record();
        record.serial = card->record().serial;
        ASSERT_TRUE(card->save(record));
        expect_refused(path, "another qvmoc-card uses this state file");
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"card.state", "card.state.key"}));
    }
    const auto reopened = state_file::open(path);
    EXPECT_EQ(reopened->record().tries_left, 3);
    EXPECT_EQ(reopened->record().moc_template, generated_enrolment().moc_template);
}

TEST(CardState, RefusesEveryOtherNameForTheRecord) {
    const tool_test::scratch_dir dir;
    const std::string path = dir / "card.state";
    state_file::create(path, new_card{});
    ASSERT_EQ(::symlink(path.c_str(), (dir / "symlink").c_str()), 0);
    ASSERT_EQ(::symlink(key_file_of(path).c_str(), (dir / "symlink.key").c_str()), 0);
    expect_refused(dir / "symlink", "is a symbolic link");
    ASSERT_EQ(::link(path.c_str(), (dir / "hardlink").c_str()), 0);
    expect_refused(dir / "hardlink", "more than one name");
    expect_refused(path, "more than one name");
    ASSERT_EQ(::unlink((dir / "hardlink").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    expect_refused(dir / "fifo", "is a FIFO");  // and does not block
    expect_refused("/dev/null", "is a device");
    // The key file is checked as strictly.
    ASSERT_EQ(::chmod(key_file_of(path).c_str(), 0644), 0);
    expect_refused(path, "may be read by others");
    ASSERT_EQ(::chmod(key_file_of(path).c_str(), 0600), 0);
    EXPECT_EQ(open_problem(path), "");
}

TEST(CardState, NoTemporaryOutlivesAFailedOrInterruptedWrite) {
    const tool_test::scratch_dir dir;
    const std::string path = dir / "card.state";
    state_file::create(path, new_card{});
    // What a kill leaves: a whole record under a temporary name, a link.
    tool_test::write_bytes(path + ".tmp.99999.0", tool_test::read_bytes(path));
    ASSERT_EQ(::link(path.c_str(), (path + ".old.99999.1").c_str()), 0);
    tool_test::write_bytes(dir / "other.tmp.1", {1});  // not the card's
    EXPECT_EQ(open_problem(path), "");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"card.state", "card.state.key", "other.tmp.1"}));

    // A full disk: the write fails, the card says so, nothing is left.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{200, 200};
        bool ok = false;
        try {
            const auto card = state_file::open(path);
            ::setrlimit(RLIMIT_FSIZE, &small);
            card_record record = enrolled_record();
            record.serial = card->record().serial;
            ok = !card->save(record);
        } catch (...) {
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"card.state", "card.state.key", "other.tmp.1"}));
    // The record on disk is the one before the failed write.
    EXPECT_TRUE(state_file::open(path)->record().moc_template.empty());
}

TEST(CardState, TheCardProgramRefusesABadStateWithAReason) {
    const tool_test::scratch_dir dir;
    const std::string path = dir / "card.state";
    int status = 0;
    std::string err = run_card("--state '" + path + "'", dir / "err", &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    EXPECT_NE(err.find("--new"), std::string::npos) << err;
    err = run_card("--state '" + path + "' --tries 3", dir / "err", &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << err;

    state_file::create(path, new_card{});
    bytes edited = tool_test::read_bytes(path);
    edited[9] = 15;  // more tries
    edited[10] = 15;
    tool_test::write_bytes(path, edited);
    err = run_card("--state '" + path + "'", dir / "err", &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    EXPECT_NE(err.find("corrupt card state file (its MAC does not match"), std::string::npos) << err;
    EXPECT_EQ(tool_test::read_bytes(path), edited);  // left for inspection
}

TEST(CardState, AFolderThatTakesNoWritesIsReportedAsSuchAtStart) {
    // Not as "another card uses it": the reason is the system's, at once.
    const tool_test::scratch_dir dir;
    const std::string path = dir / "card.state";
    state_file::create(path, new_card{});
    std::string problem;
    if (::geteuid() == 0) {
        // Root writes anywhere: the card runs as another user instead.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(key_file_of(path).c_str(), 65534, 65534), 0);
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_fds[0]);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
            const std::string text = open_problem(path);
            if (::write(pipe_fds[1], text.data(), text.size()) < 0) ::_exit(1);
            ::_exit(0);
        }
        ::close(pipe_fds[1]);
        char buffer[512];
        ssize_t n = 0;
        while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) problem.append(buffer, static_cast<std::size_t>(n));
        ::close(pipe_fds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    } else {
        ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
        problem = open_problem(path);
        ::chmod(dir.path().c_str(), 0700);
    }
    EXPECT_NE(problem.find("cannot write the card's state beside it: Permission denied"), std::string::npos) << problem;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"card.state", "card.state.key"}));
}
