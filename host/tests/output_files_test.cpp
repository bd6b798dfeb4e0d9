// Outputs staged and committed together: all or none, no temporaries left.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstring>

#include "byte_files.h"
#include "output_files.h"
#include "tool_test_support.h"

using namespace qvtool;

namespace {

std::vector<std::string> names_in(const tool_test::scratch_dir& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.path().c_str());
    for (dirent* e = readdir(d); e != nullptr; e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A rename that fails after another output was renamed gives the first its
// old contents back (or removes it when it was new), and the journal goes.
TEST(StagedOutputs, AFailedRenameUndoesTheOnesBefore) {
    tool_test::scratch_dir dir;
    tool_test::write_bytes(dir / "a.hdr", {1, 1});
    {
        staged_output header(dir / "a.hdr", {2, 2, 2}, {});
        staged_output fresh(dir / "new.bin", {5}, {});
        staged_output template_file(dir / "a.tpl", {3, 3, 3}, {});
        // The template's name becomes a directory after staging: its rename fails.
        ASSERT_EQ(::mkdir((dir / "a.tpl").c_str(), 0700), 0);
        EXPECT_THROW(commit_outputs({&header, &fresh, &template_file}, dir / "a.journal"), file_error);
    }
    EXPECT_EQ(tool_test::read_bytes(dir / "a.hdr"), (std::vector<std::uint8_t>{1, 1}));
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a.hdr", "a.tpl"}));  // no new.bin, journal, temporaries or backups
}

// A write that fails while the output is staged (here a full disk, as a
// file size limit) leaves no temporary behind.
TEST(StagedOutputs, AFailedWriteLeavesNoTemporary) {
    tool_test::scratch_dir dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &small);
        bool refused = false;
        try {
            write_output(dir / "big.tpl", std::vector<std::uint8_t>(4096, 1), {});
        } catch (const file_error&) {
            refused = true;
        }
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(names_in(dir), std::vector<std::string>{});
}

TEST(StagedOutputs, NothingReachesTheTargetBeforeCommitAndNoClobberKeepsFiles) {
    tool_test::scratch_dir dir;
    tool_test::write_bytes(dir / "kept", {7});
    {
        staged_output never(dir / "never", {1}, {});
        EXPECT_FALSE(tool_test::exists(dir / "never"));
    }
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"kept"}));
    output_rules keep;
    keep.no_clobber = true;
    EXPECT_THROW(write_output(dir / "kept", {8}, keep), file_error);
    EXPECT_EQ(tool_test::read_bytes(dir / "kept"), (std::vector<std::uint8_t>{7}));
    write_output(dir / "fresh", {9}, keep);
    EXPECT_EQ(tool_test::read_bytes(dir / "fresh"), (std::vector<std::uint8_t>{9}));
    EXPECT_EQ(tool_test::file_mode(dir / "fresh"), 0600);
    for (const std::string& refused : {std::string(), dir / "", dir.path()}) EXPECT_THROW(write_output(refused, {1}), file_error) << refused;
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"fresh", "kept"}));
}
