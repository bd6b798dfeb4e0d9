// The tool as root writing where another user can: planted links, FIFOs
// and sockets, names swapped while it writes, failing and interrupted
// file-system calls, refused allocations and a full standard output.
// After each: no decoy changed, no temporary left, an enrolment pair all
// old or all new, and a documented exit status.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "byte_files.h"
#include "output_files.h"
#include "tool_test_support.h"

using tool_test::exists;
using tool_test::read_bytes;
using tool_test::run_tool;
using tool_test::scratch_dir;
using bytes = std::vector<std::uint8_t>;

namespace {

constexpr uid_t NOBODY = 65534;

bool is_root() { return ::geteuid() == 0; }

// Runs `step` in a child process as nobody; true when it succeeded.
bool as_nobody(const std::function<bool()>& step) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(2);
        ::_exit(step() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    for (dirent* e = ::readdir(d); e != nullptr; e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
    ::closedir(d);
    names.erase(".stdout");
    names.erase(".stderr");
    return names;
}

bytes drain(int fd) {
    bytes received;
    std::uint8_t buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) received.insert(received.end(), buffer, buffer + n);
    return received;
}

// A listening Unix socket at `path`; the bytes of the first connection
// (if one comes within the wait) are written to `report`.
void serve_once(const std::string& path, int ready, int report) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) ::_exit(3);
    const char go = 1;
    if (::write(ready, &go, 1) != 1) ::_exit(3);
    const int client = ::accept(fd, nullptr, nullptr);
    const bytes received = client >= 0 ? drain(client) : bytes();
    if (!received.empty() && ::write(report, received.data(), received.size()) < 0) ::_exit(3);
    ::_exit(0);
}

class OutputSafety : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(run_tool(dir, "synth --finger 1 -o a.pgm").status, 0);
        ASSERT_EQ(run_tool(dir, "synth --finger 1 --impression 4 -o b.pgm").status, 0);
        ASSERT_EQ(run_tool(dir, "enrol a.pgm -o a").status, 0);
        ASSERT_EQ(run_tool(dir, "verify b.pgm --header a.hdr -o expected.vd").status, 0);
        expected = read_bytes(dir / "expected.vd");
        decoy = dir / "decoy";
        tool_test::write_bytes(decoy, {'D'});
    }
    // A folder owned by nobody, as another user's.
    std::string user_folder() {
        const std::string user = dir / "user";
        EXPECT_EQ(::mkdir(user.c_str(), 0755), 0);
        EXPECT_EQ(::chown(user.c_str(), NOBODY, NOBODY), 0);
        EXPECT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        return user;
    }
    scratch_dir dir;
    bytes expected;
    std::string decoy;
};

}  // namespace

// What another user plants in their own folder before root writes there.
TEST_F(OutputSafety, PlantedLinksFifosAndSocketsOfAnotherUser) {
    if (!is_root()) GTEST_SKIP() << "needs root to act as two users";
    const std::string user = user_folder();
    const std::string through_proc = "/proc/self/root" + decoy;

    // A link through /proc to the decoy: the link is replaced, the decoy kept.
    ASSERT_TRUE(as_nobody([&] { return ::symlink(through_proc.c_str(), (user + "/out.vd").c_str()) == 0; }));
    const auto no_clobber = run_tool(dir, "--no-clobber verify b.pgm --header a.hdr -o user/out.vd");
    EXPECT_EQ(no_clobber.status, 5) << no_clobber.err;
    EXPECT_NE(no_clobber.err.find("exists; --no-clobber keeps it"), std::string::npos) << no_clobber.err;
    const auto replaced = run_tool(dir, "verify b.pgm --header a.hdr -o user/out.vd");
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    struct stat st {};
    ASSERT_EQ(::lstat((user + "/out.vd").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(read_bytes(user + "/out.vd"), expected);

    // Another user's FIFO with a reader waiting, and one with no reader.
    const std::string fifo = user + "/fifo", lonely = user + "/lonely";
    ASSERT_TRUE(as_nobody([&] { return ::mkfifo(fifo.c_str(), 0666) == 0 && ::mkfifo(lonely.c_str(), 0666) == 0; }));
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const auto to_fifo = run_tool(dir, "verify b.pgm --header a.hdr -o user/fifo");
    EXPECT_EQ(to_fifo.status, 5);
    EXPECT_NE(to_fifo.err.find("user/fifo: is a FIFO of nobody"), std::string::npos) << to_fifo.err;
    EXPECT_TRUE(drain(reader).empty());
    ::close(reader);
    const auto unread = run_tool(dir, "verify b.pgm --header a.hdr -o user/lonely");
    EXPECT_EQ(unread.status, 5);
    EXPECT_NE(unread.err.find("user/lonely: is a FIFO of nobody"), std::string::npos) << unread.err;
    // Our own FIFO without a reader: refused at once, never waited for.
    ASSERT_EQ(::mkfifo((dir / "own-fifo").c_str(), 0600), 0);
    const auto waiting = run_tool(dir, "verify b.pgm --header a.hdr -o own-fifo");
    EXPECT_EQ(waiting.status, 5);
    EXPECT_NE(waiting.err.find("own-fifo: is a FIFO that nobody reads"), std::string::npos) << waiting.err;

    // A socket served by nobody gets nothing; one served by us gets the data.
    for (const bool by_nobody : {true, false}) {
        SCOPED_TRACE(by_nobody ? "served by nobody" : "served by root");
        const std::string socket_path = (by_nobody ? user : dir.path()) + "/sock";
        int ready[2], report[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(report), 0);
        const pid_t server = ::fork();
        if (server == 0) {
            if (by_nobody && (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)) ::_exit(2);
            ::close(report[0]);
            serve_once(socket_path, ready[1], report[1]);
        }
        ::close(ready[1]);
        ::close(report[1]);
        char go = 0;
        ASSERT_EQ(::read(ready[0], &go, 1), 1);
        const auto r = run_tool(dir, std::string("verify b.pgm --header a.hdr -o ") + (by_nobody ? "user/sock" : "sock"));
        if (by_nobody) {
            EXPECT_EQ(r.status, 5);
            EXPECT_NE(r.err.find("user/sock: is a socket served by nobody"), std::string::npos) << r.err;
            ::kill(server, SIGKILL);
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
        }
        const bytes received = drain(report[0]);
        ::waitpid(server, nullptr, 0);
        ::close(ready[0]);
        ::close(report[0]);
        EXPECT_EQ(received, by_nobody ? bytes() : expected);
    }
    EXPECT_EQ(read_bytes(decoy), bytes{'D'});
    EXPECT_EQ(names_in(user), (std::set<std::string>{"fifo", "lonely", "out.vd", "sock"}));
}

namespace {

std::string swap_target, swap_decoy;
std::string swap_point;

// Replaces the target's name by a link to the decoy at the chosen point.
void swap_in_link(const char* point, const std::string& path) {
    if (swap_point != point || path != swap_target) return;
    const std::string link = swap_target + ".planted";
    ASSERT_EQ(::symlink(swap_decoy.c_str(), link.c_str()), 0);
    ASSERT_EQ(::rename(link.c_str(), swap_target.c_str()), 0);
}

}  // namespace

// The target is swapped for a link to the decoy after the tool examined
// it, at each point of the write: the decoy never changes.
TEST_F(OutputSafety, ALinkSwappedInWhileWritingNeverReachesTheDecoy) {
    swap_decoy = decoy;
    qvtool::output_test_hook = swap_in_link;
    for (const char* point : {"examined", "staged", "named"}) {
        for (const char* before : {"regular", "new", "fifo"}) {
            SCOPED_TRACE(std::string(point) + " " + before);
            swap_target = dir / (std::string("swap-") + point + "-" + before);
            if (std::strcmp(before, "regular") == 0) tool_test::write_bytes(swap_target, {'O'});
            int reader = -1;
            if (std::strcmp(before, "fifo") == 0) {
                if (std::strcmp(point, "examined") != 0) continue;  // a FIFO is never staged
                ASSERT_EQ(::mkfifo(swap_target.c_str(), 0600), 0);
                reader = ::open(swap_target.c_str(), O_RDONLY | O_NONBLOCK);
            }
            swap_point = point;
            qvtool::write_output(swap_target, expected);
            if (reader >= 0) {
                EXPECT_EQ(drain(reader), expected);  // through the descriptor opened before the swap
                ::close(reader);
            } else {
                struct stat st {};
                ASSERT_EQ(::lstat(swap_target.c_str(), &st), 0);
                EXPECT_TRUE(S_ISREG(st.st_mode));
                EXPECT_EQ(read_bytes(swap_target), expected);
            }
            EXPECT_EQ(read_bytes(decoy), bytes{'D'});
        }
    }
    qvtool::output_test_hook = nullptr;
    for (const std::string& name : names_in(dir.path()))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

namespace {

int hook_signal = 0;
std::string hook_signal_point;
void raise_at_point(const char* point, const std::string&) {
    if (hook_signal_point == point) ::raise(hook_signal);
}

}  // namespace

// SIGINT, SIGTERM and SIGHUP while a temporary exists remove it, named or
// unnamed; during the renames of a pair they wait until it is complete.
TEST_F(OutputSafety, SignalsWhileWritingLeaveNoTemporaryAndNoHalfPair) {
    const std::set<std::string> before = names_in(dir.path());
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        for (const bool unnamed : {true, false}) {
            for (const char* point : {"staged", "named"}) {
                SCOPED_TRACE(std::string(strsignal(signal_number)) + (unnamed ? " unnamed " : " named ") + point);
                const pid_t child = ::fork();
                if (child == 0) {
                    qvtool::output_unnamed_temporaries = unnamed;
                    hook_signal = signal_number;
                    hook_signal_point = point;
                    qvtool::output_test_hook = raise_at_point;
                    qvtool::write_output(dir / "a.hdr", {1, 2, 3});
                    ::_exit(0);
                }
                int status = 0;
                ::waitpid(child, &status, 0);
                const bool signalled = WIFSIGNALED(status) && WTERMSIG(status) == signal_number;
                EXPECT_TRUE(signalled) << status;
                const bytes header = read_bytes(dir / "a.hdr");
                // Cut before the rename: old; the rename itself is not cut.
                EXPECT_EQ(header.size() == 3, std::strcmp(point, "named") == 0);
                EXPECT_EQ(names_in(dir.path()), before);
                if (header.size() == 3) {
                    ASSERT_EQ(run_tool(dir, "enrol a.pgm -o a").status, 0);
                }
            }
        }
    }
    // A pair: SIGTERM at the first rename waits until both are in place.
    const pid_t child = ::fork();
    if (child == 0) {
        hook_signal = SIGTERM;
        hook_signal_point = "named";
        qvtool::output_test_hook = raise_at_point;
        qvtool::staged_output header(dir / "a.hdr", {1}, {}), moc_template(dir / "a.tpl", {2}, {});
        qvtool::commit_outputs({&header, &moc_template}, dir / "a.journal");
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(read_bytes(dir / "a.hdr"), bytes{1});
    EXPECT_EQ(read_bytes(dir / "a.tpl"), bytes{2});
    EXPECT_EQ(names_in(dir.path()), before);
}

namespace {

bool have_strace() {
    static const bool present = std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") == 0;
    return present;
}

// The pair PREFIX.hdr/.tpl as one of the two expected, or "mixed".
std::string pair_state(const std::string& prefix, const bytes& old_hdr, const bytes& old_tpl, const bytes& new_hdr,
                       const bytes& new_tpl) {
    const bytes h = read_bytes(prefix + ".hdr"), t = read_bytes(prefix + ".tpl");
    if (h == old_hdr && t == old_tpl) return "old";
    if (h == new_hdr && t == new_tpl) return "new";
    return "mixed";
}

struct fault_counts {
    int runs = 0, old_pair = 0, new_pair = 0, recovered = 0, named_left = 0;
};

}  // namespace

// Every occurrence of each file-system call of an enrolment over an
// existing pair (and of a verification over an existing file) fails with
// EIO or ENOSPC, or kills the tool with SIGKILL or SIGTERM.  After each,
// with `enrol --recover` run when a journal was left (readers refuse the
// pair until then): the pair is all old or all new, nothing else is left,
// and the status is 0, 5 or the signal's.
TEST_F(OutputSafety, FailingOrInterruptedFileCallsLeaveThePairOldOrNew) {
    if (!have_strace()) GTEST_SKIP() << "strace is not installed (Debian package strace)";
    ASSERT_EQ(run_tool(dir, "synth --finger 3 -o c.pgm").status, 0);
    ASSERT_EQ(run_tool(dir, "enrol c.pgm -o n").status, 0);
    const bytes old_hdr = read_bytes(dir / "a.hdr"), old_tpl = read_bytes(dir / "a.tpl");
    const bytes new_hdr = read_bytes(dir / "n.hdr"), new_tpl = read_bytes(dir / "n.tpl");
    tool_test::write_bytes(dir / "out.vd", {'O'});
    const std::set<std::string> names = names_in(dir.path());
    const struct {
        const char* calls;
        const char* fault;
    } faults[] = {
        {"write", "error=EIO"},       {"write", "error=ENOSPC"},     {"fsync", "error=EIO"},
        {"fsync", "error=ENOSPC"},    {"close", "error=EIO"},        {"openat", "error=EIO"},
        {"linkat", "error=EIO"},      {"renameat,renameat2,rename", "error=EIO"},
        {"unlinkat", "error=EIO"},    {"linkat", "signal=KILL"},     {"renameat,renameat2,rename", "signal=KILL"},
        {"fsync", "signal=KILL"},     {"write", "signal=KILL"},      {"unlinkat", "signal=KILL"},
        {"write", "signal=TERM"},     {"renameat,renameat2,rename", "signal=TERM"},
    };
    fault_counts counts;
    // Under a coverage build the tool writes its count files at exit with
    // calls of the same kinds: a kill among those would leave them
    // unreadable for every later run of the tool, so the faulted runs keep
    // their counts apart (GCOV_PREFIX is read by nothing else).
    const scratch_dir faulted_counts;
    const std::string counts_apart = "GCOV_PREFIX='" + faulted_counts.path() + "' ";
#ifdef QV_SANITIZED
    // A sanitized run is many times slower: the pair, which has the most paths, alone.
    const std::vector<const char*> commands{"enrol c.pgm -o a"};
#else
    const std::vector<const char*> commands{"enrol c.pgm -o a", "verify b.pgm --header a.hdr -o out.vd"};
#endif
    for (const char* command : commands) {
        const bool enrol = command[0] == 'e';
        for (const auto& f : faults) {
            const fault_counts before = counts;
            for (int when = 1; when < 400; ++when) {
                SCOPED_TRACE(std::string(command) + ": " + f.calls + " " + f.fault + " at call " + std::to_string(when));
                tool_test::write_bytes(dir / "a.hdr", old_hdr);
                tool_test::write_bytes(dir / "a.tpl", old_tpl);
                tool_test::write_bytes(dir / "out.vd", {'O'});
                const auto r = run_tool(dir, command,
                                        // (LeakSanitizer cannot run in a traced process.)
                                        counts_apart +
                                            "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -qq -o .trace -e trace=" +
                                            f.calls + " -e inject=" + f.calls + ":" +
                                            f.fault + ":when=" + std::to_string(when));
                const std::string trace = tool_test::read_text(dir / ".trace");
                ::unlink((dir / ".trace").c_str());
                if (trace.find("INJECTED") == std::string::npos && trace.find("+++ killed") == std::string::npos) break;
                ++counts.runs;
                const bool signalled = std::strstr(f.fault, "signal") != nullptr;
                // 3: an input could not be read; 127: the loader failed before the tool ran.
                // Under an emulator the fault can also hit the emulator's own
                // opening of the program's loader, again before the tool ran.
                const bool loader =
                    (r.status == 127 && r.err.find("error while loading shared libraries") != std::string::npos) ||
                    (std::string(QV_PROGRAM_RUNNER).size() > 0 && r.err.find(": Could not open '") != std::string::npos);
                EXPECT_TRUE(r.status == 0 || r.status == 3 || r.status == 5 || loader ||
                            (signalled && (r.status == 128 + SIGKILL || r.status == 128 + SIGTERM)))
                    << r.status << r.err;
                if (enrol && exists(dir / "a.journal")) {
                    const auto refused = run_tool(dir, "verify b.pgm --header a.hdr -o x.vd");
                    EXPECT_EQ(refused.status, 3);
                    EXPECT_NE(refused.err.find("run qvmoc enrol --recover a"), std::string::npos) << refused.err;
                    EXPECT_EQ(run_tool(dir, "enrol --recover a").status, 0);
                    ++counts.recovered;
                }
                if (enrol) {
                    const std::string state = pair_state(dir / "a", old_hdr, old_tpl, new_hdr, new_tpl);
                    EXPECT_NE(state, "mixed");
                    (state == "old" ? counts.old_pair : counts.new_pair) += 1;
                    // A failure after the renames says the new files are in place.
                    if (r.status == 5 && state == "new") {
                        EXPECT_TRUE(r.err.find("in place") != std::string::npos ||
                                    r.err.find("standard output") != std::string::npos) << r.err;
                    }
                } else {
                    const bytes out = read_bytes(dir / "out.vd");
                    EXPECT_TRUE(out == bytes{'O'} || out == expected);
                    if (r.status == 5 && out == expected) {
                        EXPECT_TRUE(r.err.find("standard output") != std::string::npos ||
                                    r.err.find("flush its folder") != std::string::npos) << r.err;
                    }
                }
                std::set<std::string> left = names_in(dir.path());
                // A single file replacing an existing one has a name of its
                // own between two calls; only a kill exactly there leaves it.
                if (!enrol && std::strcmp(f.fault, "signal=KILL") == 0 && std::strstr(f.calls, "rename") != nullptr) {
                    for (const std::string& name : left) {
                        if (name.size() == 27 && name.rfind("out.vd.", 0) == 0 && name.compare(23, 4, ".new") == 0) {
                            EXPECT_EQ(tool_test::file_mode(dir / name), 0600);
                            ::unlink((dir / name).c_str());
                            ++counts.named_left;
                        }
                    }
                    left = names_in(dir.path());
                }
                EXPECT_EQ(left, names);
                for (const std::string& name : left)
                    if (names.count(name) == 0) ::unlink((dir / name).c_str());
            }
            std::printf("%s | %s %s | %d runs | old %d, new %d, settled by --recover %d\n", enrol ? "enrol" : "verify", f.calls,
                        f.fault, counts.runs - before.runs, counts.old_pair - before.old_pair, counts.new_pair - before.new_pair,
                        counts.recovered - before.recovered);
        }
    }
    std::printf("fault runs %d: enrolment pair old %d, new %d, settled by --recover %d; killed single outputs leaving a "
                "named temporary %d\n", counts.runs, counts.old_pair, counts.new_pair, counts.recovered, counts.named_left);
}

// Each allocation of one enrolment refused in turn: status 0 (a failure
// the program absorbs) or 4 with a message, never an abort; the pair all
// old or all new; nothing left behind.
TEST_F(OutputSafety, EveryRefusedAllocationOfAnEnrolmentEndsWithAStatus) {
#ifndef QV_REFUSE_ALLOCATION_LIBRARY
    GTEST_SKIP() << "the allocation preload is not built with sanitizers";
#else
    ASSERT_EQ(run_tool(dir, "synth --finger 3 -o c.pgm").status, 0);
    ASSERT_EQ(run_tool(dir, "enrol c.pgm -o n").status, 0);
    const bytes old_hdr = read_bytes(dir / "a.hdr"), old_tpl = read_bytes(dir / "a.tpl");
    const bytes new_hdr = read_bytes(dir / "n.hdr"), new_tpl = read_bytes(dir / "n.tpl");
    const std::set<std::string> names = names_in(dir.path());
    const std::string preload = "LD_PRELOAD='" QV_REFUSE_ALLOCATION_LIBRARY "' ";
    ASSERT_EQ(run_tool(dir, "enrol c.pgm -o a", "QV_COUNT_ALLOCATIONS=.count " + preload).status, 0);
    const int total = std::atoi(tool_test::read_text(dir / ".count").c_str());
    ::unlink((dir / ".count").c_str());
    ASSERT_GT(total, 100);
    // Four workers, each in a folder of its own, share the sweep.
    constexpr int WORKERS = 4;
    std::atomic<int> refused{0}, absorbed{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < WORKERS; ++w) {
        workers.emplace_back([&, w] {
            scratch_dir own;
            tool_test::write_bytes(own / "c.pgm", read_bytes(dir / "c.pgm"));
            const std::set<std::string> own_names{"a.hdr", "a.tpl", "c.pgm"};
            for (int n = 1 + w; n <= total; n += WORKERS) {
                SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
                tool_test::write_bytes(own / "a.hdr", old_hdr);
                tool_test::write_bytes(own / "a.tpl", old_tpl);
                // (A run that hangs fails with timeout's 124 instead of stopping the suite.)
                const auto r =
                    run_tool(own, "enrol c.pgm -o a", "QV_REFUSE_ALLOCATION=" + std::to_string(n) + " " + preload + "timeout 60");
                EXPECT_TRUE(r.status == 0 || r.status == 4) << r.status << r.err;
                const std::string state = pair_state(own / "a", old_hdr, old_tpl, new_hdr, new_tpl);
                EXPECT_NE(state, "mixed");
                if (r.status == 4) {
                    ++refused;
                    const bool memory =
                        r.err.find("out of memory") != std::string::npos || r.err.find("QV_ERR_NO_MEMORY") != std::string::npos;
                    EXPECT_TRUE(memory) << r.err;
                    if (r.err.find("no output was written") != std::string::npos ||
                        r.err.find("QV_ERR_NO_MEMORY") != std::string::npos) {
                        EXPECT_EQ(state, "old");
                    }
                } else {
                    ++absorbed;
                    EXPECT_EQ(state, "new");
                }
                EXPECT_EQ(names_in(own.path()), own_names);
                if (::testing::Test::HasFailure()) return;
            }
        });
    }
    for (std::thread& t : workers) t.join();
    EXPECT_EQ(names_in(dir.path()), names);
    std::printf("allocations %d: refused with status 4 %d, absorbed %d\n", total, refused.load(), absorbed.load());
#endif
}

// A full standard output is an output not written (GNU tools' rule).
TEST_F(OutputSafety, AFullStandardOutputIsAnError) {
    for (const char* command : {"--json features a.pgm", "decode a.hdr", "--help", "enrol --help",
                                "verify b.pgm --header a.hdr -o -"}) {
        SCOPED_TRACE(command);
        const std::string line = "cd '" + dir.path() + "' && " QV_PROGRAM_RUNNER " '" QVMOC_CLI "' " + command + " >/dev/full 2>.stderr";
        const int raw = std::system(line.c_str());
        tool_test::run_result r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.err = tool_test::read_text(dir / ".stderr");
        EXPECT_EQ(r.status, 5) << r.err;
        EXPECT_NE(r.err.find("standard output: write failed: No space left on device"), std::string::npos) << r.err;
    }
}

// A journal is settled only when it is ours and names nothing but plain
// names in its folder with their own staged and kept files; any other is
// left alone, and the pair's readers keep refusing it.
TEST_F(OutputSafety, AJournalThatIsNotOursIsLeftAlone) {
    const std::string header = "qvmoc enrolment journal 1\n";
    const struct {
        const char* text;
        bool nobodys;
        const char* message;
    } cases[] = {
        {"file a.hdr decoy a.hdr.0123456789abcdef.old\nend\ncommit\n", false, "names files that are not its own"},
        {"file ../a.hdr a.hdr.0123456789abcdef.new a.hdr.0123456789abcdef.old\nend\ncommit\n", false,
         "names files that are not its own"},
        {"rename decoy a.hdr\n", false, "has a malformed line"},
        {"file a.hdr a.hdr.0123456789abcdef.new a.hdr.0123456789abcdef.old\nend\ncommit\n", true, "belongs to nobody"},
    };
    const bytes old_header = read_bytes(dir / "a.hdr");
    tool_test::write_bytes(dir / "a.hdr.0123456789abcdef.new", {'N'});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.nobodys && !is_root()) continue;
        const std::string text = header + c.text;
        tool_test::write_bytes(dir / "a.journal", bytes(text.begin(), text.end()));
        ASSERT_EQ(::chmod((dir / "a.journal").c_str(), 0600), 0);
        if (c.nobodys) {
            ASSERT_EQ(::chown((dir / "a.journal").c_str(), NOBODY, NOBODY), 0);
        }
        const auto r = run_tool(dir, "enrol --recover a");
        EXPECT_EQ(r.status, 5);
        EXPECT_NE(r.err.find(std::string("a.journal: ") + c.message), std::string::npos) << r.err;
        EXPECT_EQ(run_tool(dir, "verify b.pgm --header a.hdr -o x.vd").status, 3);
        EXPECT_EQ(read_bytes(dir / "a.hdr"), old_header);
        EXPECT_EQ(read_bytes(decoy), bytes{'D'});
        EXPECT_TRUE(exists(dir / "a.journal"));
        EXPECT_TRUE(exists(dir / "a.hdr.0123456789abcdef.new"));
    }
}
