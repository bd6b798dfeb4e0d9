#include "output_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "byte_files.h"

namespace qvtool {
namespace {

std::atomic<unsigned> name_counter{0};

std::string beside(const std::string& path, const char* what) {
    return path + "." + what + "." + std::to_string(::getpid()) + "." + std::to_string(name_counter++);
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// True when the name reaches its file through a descriptor link of /proc
// (/dev/stdout, /dev/fd/1, /proc/self/fd/1): renaming over such a name
// would replace the system's link, not the file, so it is written in place.
bool through_descriptor_link(std::string path) {
    for (int hop = 0; hop < 16; ++hop) {
        if (char* real = ::realpath(directory_of(path).c_str(), nullptr)) {
            const bool proc = starts_with(real, "/proc/");
            std::free(real);
            if (proc) return true;
        }
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) return false;
        std::string next(target, static_cast<std::size_t>(n));
        if (next[0] != '/') next = directory_of(path) + "/" + next;
        if (starts_with(next, "/proc/")) return true;
        path = next;
    }
    return false;
}

[[noreturn]] void fail(const std::string& path, const std::string& what, int error) {
    throw file_error(path + ": " + what + (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
}

void write_all(int fd, const std::vector<std::uint8_t>& bytes, const std::string& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(path, "write failed", n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
}

// A stream connection to the Unix socket at `path`.
int connect_socket(const std::string& path) {
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) fail(path, "socket name too long", 0);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail(path, "cannot open a socket", errno);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        fail(path, "cannot connect to the socket", error);
    }
    return fd;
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
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        existed_ = true;
        // Our own standard output or error by another name (/dev/stdout,
        // /dev/fd/2): written through the descriptor, so that its offset is
        // shared with what else goes there.
        struct stat target_stat {};
        if (::stat(path.c_str(), &target_stat) == 0) {
            for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
                struct stat fd_stat {};
                if (::fstat(fd, &fd_stat) == 0 && target_stat.st_dev == fd_stat.st_dev && target_stat.st_ino == fd_stat.st_ino) {
                    kind_ = fd == STDOUT_FILENO ? target::standard_output : target::standard_error;
                    return;
                }
            }
        }
        if (S_ISLNK(st.st_mode)) {
            struct stat followed {};
            if (::stat(path.c_str(), &followed) == 0) {
                if (S_ISDIR(followed.st_mode)) throw file_error(path + ": is a directory, not a file");
                if (!S_ISREG(followed.st_mode) || through_descriptor_link(path)) kind_ = target::in_place;
            }
        } else if (S_ISDIR(st.st_mode)) {
            throw file_error(path + ": is a directory, not a file");
        } else if (!S_ISREG(st.st_mode)) {
            kind_ = target::in_place;
        }
        if (kind_ == target::replaced_file && rules.no_clobber)
            throw file_error(path + ": exists; --no-clobber keeps it");
    }
    if (kind_ != target::replaced_file) return;

    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary_ = beside(path, "tmp");
        fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        const int error = errno;
        temporary_.clear();
        fail(path, "cannot create a temporary file beside it", error);
    }
    try {
        // The mode of a new file is reduced by the umask; make it exactly 0600.
        if (::fchmod(fd, 0600) != 0) fail(path, "cannot set its mode", errno);
        write_all(fd, bytes_, path);
        if (::fsync(fd) != 0) fail(path, "cannot flush it to disk", errno);
    } catch (...) {
        // A throwing constructor runs no destructor: remove the temporary here.
        ::close(fd);
        ::unlink(temporary_.c_str());
        temporary_.clear();
        throw;
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary_.c_str());
        temporary_.clear();
        fail(path, "write failed", error);
    }
}

staged_output::~staged_output() {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void staged_output::write_in_place() {
    if (kind_ == target::standard_output || kind_ == target::standard_error) {
        const bool out = kind_ == target::standard_output;
        write_all(out ? STDOUT_FILENO : STDERR_FILENO, bytes_, out ? "standard output" : "standard error");
        return;
    }
    struct stat st {};
    int fd = -1;
    if (::stat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        fd = connect_socket(path_);
    } else {
        // No O_CREAT: what is written in place must still be there.  A regular
        // file reached through a descriptor link is truncated as a shell would.
        const int truncate = ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? O_TRUNC : 0;
        fd = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | truncate);
        if (fd < 0) fail(path_, "cannot open", errno);
    }
    try {
        write_all(fd, bytes_, path_);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) fail(path_, "write failed", errno);
}

void commit_outputs(const std::vector<staged_output*>& outputs) {
    for (staged_output* o : outputs)
        if (o->in_place()) o->write_in_place();

    // Hard links keeping the old contents of the files replaced so far.
    std::vector<std::string> kept(outputs.size());
    const auto undo = [&](std::size_t upto) {
        for (std::size_t j = 0; j < upto; ++j) {
            const staged_output* done = outputs[j];
            if (done->in_place()) continue;
            if (!kept[j].empty()) ::rename(kept[j].c_str(), done->path_.c_str());
            else if (!done->existed_) ::unlink(done->path_.c_str());
        }
    };
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        staged_output* o = outputs[i];
        if (o->in_place()) continue;
        int error = 0;
        if (o->rules_.no_clobber) {
            // link() refuses an existing name, where rename() would replace it.
            if (::link(o->temporary_.c_str(), o->path_.c_str()) != 0) error = errno;
            else ::unlink(o->temporary_.c_str());
        } else {
            if (o->existed_) {
                kept[i] = beside(o->path_, "old");
                if (::link(o->path_.c_str(), kept[i].c_str()) != 0) kept[i].clear();
            }
            if (::rename(o->temporary_.c_str(), o->path_.c_str()) != 0) error = errno;
        }
        if (error != 0) {
            if (!kept[i].empty()) ::unlink(kept[i].c_str());
            kept[i].clear();
            undo(i);
            if (error == EEXIST) fail(o->path_, "exists; --no-clobber keeps it", 0);
            fail(o->path_, "cannot replace it", error);
        }
        o->temporary_.clear();
    }
    for (const std::string& name : kept)
        if (!name.empty()) ::unlink(name.c_str());
}

void write_output(const std::string& path, const std::vector<std::uint8_t>& bytes, const output_rules& rules) {
    staged_output output(path, bytes, rules);
    commit_outputs({&output});
}

}  // namespace qvtool
