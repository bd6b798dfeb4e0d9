// Hex text, and output files that are private, complete or absent, and
// never written through a planted symlink.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "byte_files.h"
#include "tool_test_support.h"

using namespace qvtool;

TEST(HexText, ReadsWhatApduToolsWriteAndRefusesTheRest) {
    const std::vector<std::uint8_t> expected = {0xC5, 0x04, 0x03, 0x01, 0x01, 0xAB};
    for (const char* text : {"C5 04 03 01 01 AB", "c5040301 01ab\n", "C5:04:03:01:01:AB", "0xC5 0x04 0x03 0x01 0x01 0xAB"})
        EXPECT_EQ(parse_hex(text), expected) << text;
    for (const char* text : {"C5 0", "C5 4 03", "C5 G4", "C5;04"}) EXPECT_THROW(parse_hex(text), std::invalid_argument) << text;
    std::vector<std::uint8_t> long_string(40);
    for (std::size_t i = 0; i < long_string.size(); ++i) long_string[i] = static_cast<std::uint8_t>(i * 37);
    const std::string text = format_hex(long_string);
    EXPECT_EQ(text.substr(0, 9), "00 25 4A ");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);  // 32 bytes per line
    EXPECT_EQ(parse_hex(text), long_string);
}

TEST(PrivateFiles, AreMode0600AndReplaceTheTargetWhole) {
    tool_test::scratch_dir dir;
    const std::string path = dir / "a.tpl";
    const mode_t old_mask = ::umask(0);  // a permissive umask must not widen the mode
    write_private_file(path, {1, 2, 3});
    ::umask(old_mask);
    EXPECT_EQ(tool_test::file_mode(path), 0600);
    write_private_file(path, {4, 5});
    EXPECT_EQ(tool_test::read_bytes(path), (std::vector<std::uint8_t>{4, 5}));
    EXPECT_EQ(tool_test::file_mode(path), 0600);
}

TEST(PrivateFiles, NeverFollowASymlinkAtTheTemporaryName) {
    tool_test::scratch_dir dir;
    const std::string victim = dir / "victim";
    tool_test::write_bytes(victim, {9, 9, 9});
    const std::string path = dir / "out.hdr";
    // Plant links at the first temporary names this process would use.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(::symlink(victim.c_str(), (path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(i)).c_str()), 0);
    write_private_file(path, {1, 2, 3});
    EXPECT_EQ(tool_test::read_bytes(victim), (std::vector<std::uint8_t>{9, 9, 9}));
    EXPECT_EQ(tool_test::read_bytes(path), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(PrivateFiles, AFailedWriteLeavesNothingBehind) {
    tool_test::scratch_dir dir;
    EXPECT_THROW(write_private_file(dir / "missing/out.tpl", {1}), file_error);
    EXPECT_FALSE(tool_test::exists(dir / "missing"));
    EXPECT_THROW(read_file(dir / "absent", 100), file_error);
    tool_test::write_bytes(dir / "big", std::vector<std::uint8_t>(101));
    EXPECT_THROW(read_file(dir / "big", 100), file_error);
}
