#include "pair_journal.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "byte_files.h"
#include "removal_on_signal.h"

namespace qvtool {
namespace {

const char* const HEADER = "qvmoc enrolment journal 1\n";
constexpr std::size_t MAX_JOURNAL = 64 * 1024;

[[noreturn]] void fail(const std::string& path, const std::string& what, int error) {
    throw file_error(path + ": " + what + (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
}

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool exists_at(int folder_fd, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// TARGET.<16 hex digits>.SUFFIX
bool planned_name(const std::string& name, const std::string& target, const char* suffix) {
    const std::string tail = std::string(".") + suffix;
    if (name.size() != target.size() + 1 + 16 + tail.size()) return false;
    if (name.compare(0, target.size(), target) != 0 || name[target.size()] != '.') return false;
    for (std::size_t i = target.size() + 1; i < target.size() + 17; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
    return name.compare(target.size() + 17, tail.size(), tail) == 0;
}

// The journal's complete lines.  Names are single words in the journal's
// folder, and the staged and kept names are made from their target's, so
// that a journal (which must be ours) can only ever rename its own files.
journal_state read_journal(int fd, const std::string& shown) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(shown, "cannot read the journal", errno);
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > MAX_JOURNAL) fail(shown, "is too long for a journal of qvmoc; left alone", 0);
    }
    journal_state state;
    const std::string header = HEADER;
    // Cut short before its first line was written: nothing was done yet.
    if (text.size() < header.size() && header.compare(0, text.size(), text) == 0) return state;
    if (text.compare(0, header.size(), header) != 0) fail(shown, "is not a journal of qvmoc; left alone", 0);
    std::size_t at = header.size();
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = text.substr(at, end - at);
        if (line == "end") state.listed = true;
        else if (line == "commit" && state.listed) state.committed = true;
        else if (line == "abort" && state.committed) state.aborted = true;
        else if (line.rfind("file ", 0) == 0 && !state.listed) {
            journal_member m;
            const std::size_t a = line.find(' ', 5), b = a == std::string::npos ? a : line.find(' ', a + 1);
            if (b == std::string::npos) fail(shown, "has a malformed line; left alone", 0);
            m.target = line.substr(5, a - 5);
            m.staged = line.substr(a + 1, b - a - 1);
            m.backup = line.substr(b + 1);
            if (m.target.empty() || m.target == "." || m.target == ".." || m.target.find('/') != std::string::npos ||
                !planned_name(m.staged, m.target, "new") || !planned_name(m.backup, m.target, "old"))
                fail(shown, "names files that are not its own; left alone", 0);
            state.members.push_back(m);
        } else {
            fail(shown, "has a malformed line; left alone", 0);
        }
    }
    return state;
}

void remove_name(int folder_fd, const std::string& name, const std::string& shown) {
    if (::unlinkat(folder_fd, name.c_str(), 0) != 0 && errno != ENOENT) fail(shown, "cannot remove " + name, errno);
}

void rename_name(int folder_fd, const std::string& from, const std::string& to, const std::string& shown) {
    if (::renameat(folder_fd, from.c_str(), folder_fd, to.c_str()) != 0) fail(shown, "cannot rename " + from + " to " + to, errno);
}

// Brings the files to the state the journal decides, then removes the
// journal.  Every step can be repeated after a crash.
// Works from the state alone and allocates nothing on its way, so that a
// commit cut short by a lack of memory is still settled.
settled_outcome settle(int folder_fd, const journal_state& state, const std::string& name, const std::string& shown) {
    const bool forward = state.committed && !state.aborted;
    for (const journal_member& m : state.members) {
        if (forward) {
            if (exists_at(folder_fd, m.staged)) rename_name(folder_fd, m.staged, m.target, shown);
        } else if (state.committed) {
            // Aborted: the old file back, or the new one gone when there was none.
            if (exists_at(folder_fd, m.backup)) rename_name(folder_fd, m.backup, m.target, shown);
            else if (!exists_at(folder_fd, m.staged)) remove_name(folder_fd, m.target, shown);
        }
    }
    if (forward || state.committed) sync_folder(folder_fd, shown);
    for (const journal_member& m : state.members) {
        remove_name(folder_fd, m.staged, shown);
        remove_name(folder_fd, m.backup, shown);
    }
    sync_folder(folder_fd, shown);
    remove_name(folder_fd, name, shown);
    sync_folder(folder_fd, shown);
    if (forward) return settled_outcome::completed;
    return state.members.empty() ? settled_outcome::nothing_to_do : settled_outcome::undone;
}

std::string owner_name(uid_t uid) {
    char buffer[1024];
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
    return "uid " + std::to_string(uid);
}

}  // namespace

void sync_folder(int folder_fd, const std::string& shown_path) {
    // EINVAL: a file system that cannot sync folders has nothing to sync.
    if (::fsync(folder_fd) != 0 && errno != EINVAL) fail(shown_path, "cannot flush its folder to disk", errno);
}

journal_member plan_member(const std::string& target) {
    return journal_member{target, target + "." + random_suffix() + ".new", target + "." + random_suffix() + ".old"};
}

pair_journal::pair_journal(int folder_fd, const std::string& shown_path, const std::string& name,
                           std::vector<journal_member> members)
    : folder_fd_(folder_fd), shown_path_(shown_path), name_(name) {
    state_.members = std::move(members);
    state_.listed = true;
    // Built first: once the file exists, nothing may fail before it is removed again.
    std::string text = HEADER;
    for (const journal_member& m : state_.members) text += "file " + m.target + " " + m.staged + " " + m.backup + "\n";
    text += "end\n";
    fd_ = ::openat(folder_fd_, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0 && errno == EEXIST) {
        const std::string suffix = ".journal";
        const std::string prefix = shown_path_.size() > suffix.size() ? shown_path_.substr(0, shown_path_.size() - suffix.size())
                                                                     : shown_path_;
        fail(shown_path_, "an interrupted commit left this journal; settle it with qvmoc enrol --recover " + prefix, 0);
    }
    if (fd_ < 0) fail(shown_path_, "cannot create the journal", errno);
    // Held until the journal is gone: another qvmoc settling it meanwhile
    // would undo a commit that is still running.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd_);
        fd_ = -1;
        settled_ = true;
        fail(shown_path_, "another qvmoc is using this journal", 0);
    }
    if (::fchmod(fd_, 0600) != 0 || !write_all(fd_, text) || ::fsync(fd_) != 0) {
        const int error = errno;
        ::unlinkat(folder_fd_, name_.c_str(), 0);
        ::close(fd_);
        fd_ = -1;
        settled_ = true;
        fail(shown_path_, "cannot write the journal", error);
    }
    sync_folder(folder_fd_, shown_path_);
}

pair_journal::~pair_journal() {
    if (!settled_) {
        try {
            settle(folder_fd_, state_, name_, shown_path_);
        } catch (...) {
            // Out of memory or a failing disk: the journal is left for the
            // next run, and readers refuse the pair until it is settled.
        }
    }
    if (fd_ >= 0) ::close(fd_);
}

void pair_journal::append(const char* line) {
    if (!write_all(fd_, line) || ::fsync(fd_) != 0) fail(shown_path_, "cannot write the journal", errno);
}

void pair_journal::commit() {
    append("commit\n");
    state_.committed = true;
}


void pair_journal::undo(const std::string& why) {
    settled_ = true;
    std::string outcome;
    try {
        append("abort\n");
    } catch (const file_error& e) {
        outcome = std::string("; ") + e.what();
    }
    // Undone whether or not the line reached the disk: should the journal
    // outlive this, its "commit" alone finds no staged file left to rename.
    state_.aborted = true;
    try {
        const settled_outcome o = settle(folder_fd_, state_, name_, shown_path_);
        outcome += o == settled_outcome::completed ? "; the new files were put in place all the same"
                                                   : "; the old files were kept";
    } catch (const file_error& e) {
        outcome += std::string("; ") + e.what() + " (qvmoc enrol --recover PREFIX settles it)";
    }
    throw file_error(why + outcome);
}

void pair_journal::finish() {
    settled_ = true;
    try {
        settle(folder_fd_, state_, name_, shown_path_);
    } catch (const file_error& e) {
        throw file_error(std::string(e.what()) + "; the new files are in place (qvmoc enrol --recover PREFIX tidies up)");
    }
}

settled_outcome settle_journal(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) fail(path, "cannot open its folder", errno);
    const int fd = ::openat(folder_fd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        ::close(folder_fd);
        if (error == ENOENT) return settled_outcome::nothing_to_do;
        fail(path, "cannot open the journal", error);
    }
    struct stat st {};
    std::string refusal;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) refusal = "is not a regular file; left alone";
    else if (st.st_uid != ::geteuid())
        refusal = "belongs to " + owner_name(st.st_uid) + ", not to us; left alone (remove it if it is not qvmoc's)";
    else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) refusal = "another qvmoc is committing this pair now";
    try {
        if (!refusal.empty()) fail(path, refusal, 0);
        const settled_outcome outcome = settle(folder_fd, read_journal(fd, path), name, path);
        ::close(fd);
        ::close(folder_fd);
        return outcome;
    } catch (...) {
        ::close(fd);
        ::close(folder_fd);
        throw;
    }
}

bool journal_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace qvtool
