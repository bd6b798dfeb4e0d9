// The card's state record and file: exact bytes, strict reading, atomic
// private writes, and the card refusing to start on a corrupt file.
#include <gtest/gtest.h>

#include <sys/stat.h>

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
    return r;
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

}  // namespace

TEST(CardState, ExactBytesOfAFreshCard) {
    // Magic, version, life cycle 03, 5 of 5 tries, no objects, CRC-32 (IEEE).
    EXPECT_EQ(serialise_record(card_record{}),
              hex("51 56 43 41 52 44 01 00 03 05 05 00 00 00 00 00 AE 43 C4 53"));
}

TEST(CardState, RoundTripsAndRefusesEveryDamage) {
    const card_record record = enrolled_record();
    const bytes good = serialise_record(record);
    card_record back;
    ASSERT_EQ(parse_record(good, &back), "");
    EXPECT_EQ(back, record);
    // Any changed byte, any missing or extra byte is refused.
    for (std::size_t i = 0; i < good.size(); ++i) {
        bytes damaged = good;
        damaged[i] ^= 0x01;
        EXPECT_NE(parse_record(damaged, &back), "") << "byte " << i;
    }
    for (const std::size_t n : {std::size_t{0}, std::size_t{19}, good.size() - 1}) {
        const bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_NE(parse_record(cut, &back), "") << n;
    }
    bytes longer = good;
    longer.push_back(0);
    EXPECT_NE(parse_record(longer, &back), "");
    EXPECT_EQ(back, record);  // a refused read leaves the record alone
}

TEST(CardState, RefusesWellSealedButImpossibleRecords) {
    // A correct checksum does not make a record valid.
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
    r.header = hex("C5 01 03");
    rows.push_back({"malformed header", r});
    r = enrolled_record();
    r.moc_template.clear();
    rows.push_back({"closed without a template", r});
    for (const row& x : rows) {
        card_record back;
        EXPECT_NE(parse_record(serialise_record(x.record), &back), "") << x.what;
    }
}

TEST(CardState, FileIsCreatedPrivateReplacedAtomicallyAndReadStrictly) {
    const tool_test::scratch_dir dir;
    const std::string path = dir / "card.state";
    const card_record fresh = load_state(path, 3);
    EXPECT_EQ(fresh.tries_maximum, 3);
    EXPECT_EQ(tool_test::file_mode(path), 0600);
    EXPECT_EQ(tool_test::read_bytes(path), serialise_record(fresh));

    file_store store(path);
    const card_record record = enrolled_record();
    ASSERT_TRUE(store.save(record));
    EXPECT_EQ(load_state(path, 5), record);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"card.state"});  // no temporary left

    bytes damaged = tool_test::read_bytes(path);
    damaged[20] ^= 0x40;
    tool_test::write_bytes(path, damaged);
    try {
        load_state(path, 5);
        FAIL() << "a corrupt state file was accepted";
    } catch (const state_error& e) {
        EXPECT_NE(std::string(e.what()).find("corrupt card state file (checksum mismatch)"), std::string::npos) << e.what();
    }
    EXPECT_EQ(tool_test::read_bytes(path), damaged);  // and left for inspection

    // The card program says so and does not start.
    const std::string command = std::string(QV_PROGRAM_RUNNER " '") + QVMOC_CARD + "' --state '" + path + "' --port 1 2>'" + (dir / "err") + "'";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    const bytes err = tool_test::read_bytes(dir / "err");
    EXPECT_NE(std::string(err.begin(), err.end()).find("refusing to start"), std::string::npos);

    // A directory that cannot take the file: the store reports the failure.
    file_store nowhere(dir / "missing/card.state");
    EXPECT_FALSE(nowhere.save(record));
}
