#include "output_files.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "byte_files.h"
#include "internal_api/internal_api.h"
#include "pair_journal.h"

namespace qvtool {

void (*output_test_hook)(const char* point, const std::string& path) = nullptr;
bool output_unnamed_temporaries = true;

namespace {

void test_point(const char* point, const std::string& path) {
    if (output_test_hook != nullptr) output_test_hook(point, path);
}

[[noreturn]] void fail(const std::string& path, const std::string& what, int error) {
    throw file_error(path + ": " + what + (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
}

std::string user_name(uid_t uid) {
    char buffer[1024];
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    return "uid " + std::to_string(uid);
}

// Devices, FIFOs and sockets are written in place only when they belong to
// root or to us: another user's could pass our data on to them.
bool trusted_owner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

void write_all(int fd, const std::vector<std::uint8_t>& bytes, const std::string& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(path, "write failed", n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
}

bool same_file(const struct stat& a, int fd) {
    struct stat b {};
    return ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

const char* kind_name(mode_t mode) {
    if (S_ISFIFO(mode)) return "FIFO";
    if (S_ISSOCK(mode)) return "socket";
    return "device";
}

}  // namespace

staged_output::staged_output(const std::string& path, const std::vector<std::uint8_t>& bytes, const output_rules& rules)
    : path_(path), bytes_(bytes), rules_(rules) {
    if (path.empty()) throw file_error("the output name is empty");
    if (path == "-") {
        kind_ = target::standard_output;
        return;
    }
    if (path.back() == '/') throw file_error(path + ": names a directory, not a file");
    try {
        examine();
        test_point("examined", path_);
        if (kind_ == target::replaced_file) {
            write_temporary();
            test_point("staged", path_);
        }
    } catch (...) {
        close_descriptor();
        throw;
    }
}

// The staged bytes may be biometric data or a secret key: wiped, not just freed.
staged_output::~staged_output() {
    close_descriptor();
    if (!bytes_.empty()) qv::secure_wipe(bytes_.data(), bytes_.size());
}

void staged_output::close_descriptor() {
    if (!temporary_.empty()) ::unlinkat(folder_fd_, temporary_.c_str(), 0);
    temporary_.clear();
    temporary_removal_.release();
    if (fd_ >= 0) ::close(fd_);
    if (folder_fd_ >= 0) ::close(folder_fd_);
    fd_ = folder_fd_ = -1;
}

// Opens the target once and decides from the descriptor what it is.
void staged_output::examine() {
    const std::size_t slash = path_.find_last_of('/');
    folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    if (name_ == "." || name_ == "..") fail(path_, "names a directory, not a file", 0);
    folder_fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd_ < 0) fail(path_, "cannot open its folder", errno);

    // No O_CREAT and no O_TRUNC: opening changes nothing; O_NONBLOCK: a
    // FIFO without a reader fails at once instead of waiting for one.
    const int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(folder_fd_, name_.c_str(), flags | O_NOFOLLOW);
    int error = fd < 0 ? errno : 0;
    bool link = false;
    if (fd < 0 && error == ELOOP) {
        // A symbolic link: what it leads to decides, but the data never
        // goes through it to a regular file (the link is replaced).
        link = true;
        fd = ::openat(folder_fd_, name_.c_str(), flags);
        error = fd < 0 ? errno : 0;
    }
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            error = errno;
            ::close(fd);
            fail(path_, "cannot examine it", error);
        }
        // Our own standard output or error by another name (/dev/stdout,
        // /dev/fd/2, or the file it was redirected to): written through the
        // descriptor, so its offset is shared with what else goes there.
        for (const int standard : {STDOUT_FILENO, STDERR_FILENO}) {
            if (same_file(st, standard)) {
                ::close(fd);
                kind_ = standard == STDOUT_FILENO ? target::standard_output : target::standard_error;
                return;
            }
        }
        if (S_ISREG(st.st_mode)) {
            ::close(fd);
            if (rules_.no_clobber) fail(path_, "exists; --no-clobber keeps it", 0);
            return;  // replaced
        }
        if (!trusted_owner(st.st_uid)) {
            ::close(fd);
            fail(path_, std::string("is a ") + kind_name(st.st_mode) + " of " + user_name(st.st_uid) +
                            "; only root's or our own are written in place", 0);
        }
        accept_in_place(fd);
        return;
    }
    if (error == ENOENT) {
        // A new name, or a link to nothing: a new file (replacing the link).
        if (link && rules_.no_clobber) fail(path_, "exists; --no-clobber keeps it", 0);
        return;
    }
    if (error == EISDIR) fail(path_, "is a directory, not a file", 0);
    struct stat st {};
    if (::fstatat(folder_fd_, name_.c_str(), &st, link ? 0 : AT_SYMLINK_NOFOLLOW) != 0) fail(path_, "cannot open", error);
    if (error == ENXIO && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        if (S_ISFIFO(st.st_mode)) {
            if (!trusted_owner(st.st_uid))
                fail(path_, "is a FIFO of " + user_name(st.st_uid) + "; only root's or our own are written in place", 0);
            fail(path_, "is a FIFO that nobody reads; start its reader first", 0);
        }
        connect_socket();
        return;
    }
    if (S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && !link)) {
        // A regular file we may not open for writing (read-only, busy) is
        // still replaced by name, as before.
        if (rules_.no_clobber) fail(path_, "exists; --no-clobber keeps it", 0);
        return;
    }
    if (S_ISDIR(st.st_mode)) fail(path_, "is a directory, not a file", 0);
    fail(path_, "cannot open", error);
}

void staged_output::accept_in_place(int fd) {
    // Written blocking from here on, like any output.
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    fd_ = fd;
    kind_ = target::in_place;
}

// A stream connection to the Unix socket at the target.  The name can be
// swapped after the connection, so the peer is checked, not the name: its
// listener must run as root or as us.
void staged_output::connect_socket() {
    const std::string via = "/proc/self/fd/" + std::to_string(folder_fd_) + "/" + name_;
    const std::string& address_path = via.size() < sizeof(sockaddr_un::sun_path) ? via : path_;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (address_path.size() >= sizeof address.sun_path) fail(path_, "socket name too long", 0);
    std::memcpy(address.sun_path, address_path.c_str(), address_path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail(path_, "cannot open a socket", errno);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        fail(path_, "cannot connect to the socket", error);
    }
    ucred peer {};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || !trusted_owner(peer.uid)) {
        ::close(fd);
        fail(path_, "is a socket served by " + user_name(peer.uid) + "; only root's or our own are written to", 0);
    }
    fd_ = fd;
    kind_ = target::in_place;
}

// The replaced file's contents, written and synced before anything is
// renamed: unnamed where the file system allows, so that nothing at all is
// left when the process ends early.
void staged_output::write_temporary() {
    if (output_unnamed_temporaries) {
        fd_ = ::openat(folder_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        unnamed_ = fd_ >= 0;
    }
    for (int attempt = 0; fd_ < 0 && attempt < 16; ++attempt) {
        const std::string name = name_ + "." + random_suffix() + ".tmp";
        fd_ = ::openat(folder_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0 && errno != EEXIST) break;
        if (fd_ >= 0) {
            temporary_ = name;
            temporary_removal_.watch(folder_fd_, temporary_);
        }
    }
    if (fd_ < 0) fail(path_, "cannot create a temporary file beside it", errno);
    // The mode of a new file is reduced by the umask; make it exactly 0600.
    if (::fchmod(fd_, 0600) != 0) fail(path_, "cannot set its mode", errno);
    write_all(fd_, bytes_, path_);
    if (::fsync(fd_) != 0) fail(path_, "cannot flush it to disk", errno);
}

void staged_output::name_temporary(const std::string& name) {
    if (unnamed_) {
        const std::string via = "/proc/self/fd/" + std::to_string(fd_);
        if (::linkat(AT_FDCWD, via.c_str(), folder_fd_, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            const int error = errno;
            if (error != ENOENT || ::linkat(fd_, "", folder_fd_, name.c_str(), AT_EMPTY_PATH) != 0)
                fail(path_, "cannot name its temporary file", error);
        }
        unnamed_ = false;
    } else if (::renameat(folder_fd_, temporary_.c_str(), folder_fd_, name.c_str()) != 0) {
        fail(path_, "cannot name its temporary file", errno);
    }
    temporary_ = name;
    temporary_removal_.watch(folder_fd_, temporary_);
}

void staged_output::write_in_place() {
    if (kind_ == target::standard_output || kind_ == target::standard_error) {
        const bool out = kind_ == target::standard_output;
        write_all(out ? STDOUT_FILENO : STDERR_FILENO, bytes_, out ? "standard output" : "standard error");
        return;
    }
    write_all(fd_, bytes_, path_);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(path_, "write failed", errno);
}

namespace {

// Renames the staged name over the target; with --no-clobber only onto a
// name that does not exist.
int replace_name(int folder_fd, const std::string& from, const std::string& to, bool no_clobber) {
    if (!no_clobber) return ::renameat(folder_fd, from.c_str(), folder_fd, to.c_str()) == 0 ? 0 : errno;
    if (::renameat2(folder_fd, from.c_str(), folder_fd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without RENAME_NOREPLACE: link() refuses an existing name too.
    if (::linkat(folder_fd, from.c_str(), folder_fd, to.c_str(), 0) != 0) return errno;
    ::unlinkat(folder_fd, from.c_str(), 0);
    return 0;
}

}  // namespace

void commit_outputs(const std::vector<staged_output*>& outputs, const std::string& journal_path) {
    std::vector<staged_output*> replaced;
    for (staged_output* o : outputs) {
        if (o->in_place()) o->write_in_place();
        else replaced.push_back(o);
    }
    if (replaced.empty()) return;
    // The renames are not cut in the middle by SIGINT, SIGTERM or SIGHUP.
    signals_held held;
    if (replaced.size() == 1) {
        staged_output& o = *replaced.front();
        // A new name takes the unnamed temporary directly: no other name
        // ever exists, even for an instant.
        if (o.unnamed_) {
            const std::string via = "/proc/self/fd/" + std::to_string(o.fd_);
            test_point("named", o.path_);
            if (::linkat(AT_FDCWD, via.c_str(), o.folder_fd_, o.name_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                sync_folder(o.folder_fd_, o.path_);
                return;
            }
            if (errno == EEXIST && o.rules_.no_clobber) fail(o.path_, "exists; --no-clobber keeps it", 0);
        }
        o.name_temporary(o.name_ + "." + random_suffix() + ".new");
        test_point("named", o.path_);
        const int error = replace_name(o.folder_fd_, o.temporary_, o.name_, o.rules_.no_clobber);
        if (error == EEXIST) fail(o.path_, "exists; --no-clobber keeps it", 0);
        if (error != 0) fail(o.path_, "cannot replace it", error);
        o.temporary_.clear();
        o.temporary_removal_.release();
        sync_folder(o.folder_fd_, o.path_);
        return;
    }

    // Without a journal of its own the files share one named after the first.
    const std::string journal_file = journal_path.empty() ? replaced.front()->path_ + ".journal" : journal_path;
    const int folder_fd = replaced.front()->folder_fd_;
    for (const staged_output* o : replaced) {
        struct stat a {}, b {};
        if (::fstat(o->folder_fd_, &a) != 0 || ::fstat(folder_fd, &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino)
            throw file_error(o->path_ + ": files replaced together must share a folder");
    }
    const std::size_t slash = journal_file.find_last_of('/');
    const std::string journal_name = slash == std::string::npos ? journal_file : journal_file.substr(slash + 1);
    std::vector<journal_member> members;
    for (const staged_output* o : replaced) members.push_back(plan_member(o->name_));
    pair_journal journal(folder_fd, journal_file, journal_name, members);
    for (std::size_t i = 0; i < replaced.size(); ++i) {
        staged_output& o = *replaced[i];
        o.name_temporary(members[i].staged);
        // The journal now removes it should we stop here.
        o.temporary_.clear();
        o.temporary_removal_.release();
        const bool old_exists = ::linkat(folder_fd, o.name_.c_str(), folder_fd, members[i].backup.c_str(), 0) == 0;
        if (!old_exists && errno != ENOENT) fail(o.path_, "cannot keep the old file until the new one is in place", errno);
        if (old_exists && o.rules_.no_clobber) fail(o.path_, "exists; --no-clobber keeps it", 0);
    }
    sync_folder(folder_fd, journal_file);
    journal.commit();
    for (std::size_t i = 0; i < replaced.size(); ++i) {
        staged_output& o = *replaced[i];
        test_point("named", o.path_);
        const int error = replace_name(folder_fd, members[i].staged, o.name_, o.rules_.no_clobber);
        if (error != 0) journal.undo(o.path_ + ": " + (error == EEXIST ? std::string("exists; --no-clobber keeps it")
                                                                         : std::string("cannot replace it: ") + std::strerror(error)));
    }
    try {
        sync_folder(folder_fd, journal_file);
    } catch (const file_error& e) {
        throw file_error(std::string(e.what()) + "; the new files are in place");  // the journal tidies up
    }
    journal.finish();
}

void write_output(const std::string& path, const std::vector<std::uint8_t>& bytes, const output_rules& rules) {
    staged_output output(path, bytes, rules);
    commit_outputs({&output});
}

std::string prefix_refusal(const std::string& prefix) {
    if (prefix.empty()) return "an empty prefix would write hidden files such as '.hdr'";
    if (prefix == "-") return "'-' is no prefix: this command writes files PREFIX.*, not standard output";
    if (prefix.back() == '/') return "'" + prefix + "' is a folder: the files would be hidden ones such as " + prefix + ".hdr";
    const std::size_t slash = prefix.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : prefix.substr(0, slash);
    char* real = ::realpath(folder.c_str(), nullptr);
    if (real == nullptr) return "";  // the write itself names the missing folder
    const std::string resolved = real;
    std::free(real);
    for (const char* system : {"/dev", "/proc", "/sys"}) {
        const std::string root = system;
        if (resolved == root || resolved.rfind(root + "/", 0) == 0)
            return "'" + prefix + "' lies in " + root + ": these files are not written among the system's devices";
    }
    return "";
}

}  // namespace qvtool
