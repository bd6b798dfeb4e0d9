/*
 * Keeps a card's record and secrets in two files and lets one process at a time use them, by way
 * of flock on the record file. Nothing is edited in place: new contents go to a flushed temporary
 * file in the same directory, which then gets the final name by link (a new card) or rename (an
 * update). Opening runs in a fixed order: lock, sweep leftovers, count names, read keys, then
 * parse the record with those keys. Helpers throw state_error through fail, and only save turns
 * that into a false result.
 */
#include "state_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace qvcard {

namespace {

// 1 MiB (1,048,576 bytes); it bounds what read_all will buffer for a damaged or wrong file.
constexpr std::size_t LARGEST_STATE = 1u << 20;
constexpr int OPEN_ATTEMPTS = 20;

// The result can always be opened as a directory name: "a/card" gives "a", "/card" gives "/" and a
// bare "card" gives ".", never an empty string.
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An error of 0 means there is no system reason to add, so the message ends after `what`.
[[noreturn]] void fail(const std::string& path, const std::string& what, int error = 0) {
    throw state_error(path + ": " + what + (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
}

constexpr char LINKS_REFUSED[] = " has more than one name (hard links); refusing it, since two cards could share it";

// Opens a file the card keeps: never through a symbolic link, never
// blocking on a FIFO; it must be a regular file, with exactly one name
// when `one_name`.
int open_kept_file(const std::string& path, const char* what, bool one_name) {
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, and O_NONBLOCK keeps a FIFO without a
    // writer from hanging the open. Read-only access is enough, since flock does not need write
    // access and updates go to new files.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) fail(path, std::string(what) + " is a symbolic link; refusing it (give the file itself)");
        if (error == ENOENT) fail(path, std::string("no such ") + what + "; `--new` starts a new card");
        fail(path, std::string("cannot open the ") + what, error);
    }
    // The checks use the open descriptor, not the name, so the file examined is the very one read
    // later, even if the name is replaced in between.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        fail(path, std::string("cannot examine the ") + what, error);
    }
    const char* refused = nullptr;
    if (S_ISFIFO(st.st_mode)) refused = " is a FIFO, not a regular file; refusing it";
    else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) refused = " is a device, not a regular file; refusing it";
    else if (!S_ISREG(st.st_mode)) refused = " is not a regular file; refusing it";
    else if (one_name && st.st_nlink != 1) refused = LINKS_REFUSED;
    if (refused != nullptr) {
        ::close(fd);
        fail(path, std::string("the ") + what + refused);
    }
    return fd;
}

// Reads from the descriptor's current position and leaves closing it to the caller. Exactly
// `largest` bytes are accepted; the check follows each block, so the buffer passes the limit by at
// most 4096 bytes before the throw.
std::vector<std::uint8_t> read_all(int fd, const std::string& path, std::size_t largest) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t block[4096];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(path, "read failed", errno);
        if (n == 0) return bytes;
        bytes.insert(bytes.end(), block, block + n);
        if (bytes.size() > largest) fail(path, "larger than any card state");
    }
}

// Device and inode together identify a file. lstat is used so that a symbolic link put at the name
// does not count as the file it points to; a failed call counts as "not the same".
bool same_file(int fd, const std::string& path) {
    struct stat by_fd {}, by_name {};
    return ::fstat(fd, &by_fd) == 0 && ::lstat(path.c_str(), &by_name) == 0 && by_fd.st_dev == by_name.st_dev &&
           by_fd.st_ino == by_name.st_ino;
}

// fsync on a file does not cover its directory entry, so a new link or rename may be lost in a
// crash until the directory is flushed too.
void flush_directory(const std::string& path) {
    const int fd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        fail(path, "cannot flush its directory", error);
    }
    ::close(fd);
}

// write may take only part of the data: if 600 of 1000 bytes go out, the next round sends the
// remaining 400 from offset 600.
void write_all(int fd, const std::vector<std::uint8_t>& bytes, const std::string& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(path, "write failed", errno);
        done += static_cast<std::size_t>(n);
    }
}

// A new private file beside `path` with the bytes, flushed: its name and
// descriptor.  Removed again on every failure.
struct temporary_file {
    std::string name;
    int fd = -1;
    temporary_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        static unsigned counter = 0;
        // A name already taken (EEXIST) moves on to the next counter value; any other error ends
        // the loop at once, with errno still set for the message below.
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            name = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
            fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) fail(path, "cannot write the card's state beside it", errno);
        try {
            // The mode given to open is reduced by the umask; fchmod sets exactly 0600.
            if (::fchmod(fd, 0600) != 0) fail(path, "cannot set the mode of its new version", errno);
            write_all(fd, bytes, path);
            // Flushed before the file gets its final name, so that after a crash the name cannot
            // lead to contents that never reached the disk.
            if (::fsync(fd) != 0) fail(path, "cannot flush its new version to disk", errno);
        } catch (...) {
            // The destructor does not run for an object whose constructor throws, so the cleanup
            // must be done here.
            discard();
            throw;
        }
    }
    // Can be called twice, since both fields are reset. After a link it removes only the temporary
    // name; the file lives on under the final one.
    void discard() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (!name.empty()) ::unlink(name.c_str());
        name.clear();
    }
    // The file stays under its new name; the descriptor passes to the caller.
    int keep() {
        name.clear();
        const int kept = fd;
        fd = -1;
        return kept;
    }
    ~temporary_file() { discard(); }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;
};

// Interrupted writes (a kill, a crash, a full disk) leave temporary
// files, each a whole record or key; once the card holds the lock, nobody
// else writes them.
void remove_leftovers(const std::string& path) {
    const std::string dir = directory_of(path);
    // For "/d/card" these are "card.tmp.", "card.old." and "card.key.tmp."; a name must go on past
    // the prefix to be removed.
    const std::string prefixes[] = {base_of(path) + ".tmp.", base_of(path) + ".old.", base_of(key_file_of(path)) + ".tmp."};
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        for (const std::string& prefix : prefixes)
            if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
                ::unlinkat(::dirfd(d), name.c_str(), 0);
                break;
            }
    }
    ::closedir(d);
}

}  // namespace

// Both files share a directory, so flushing it once covers both names.
std::string key_file_of(const std::string& path) { return path + ".key"; }

state_file::state_file(std::string path, int locked) : path_(std::move(path)), locked_(locked) {}

state_file::~state_file() {
    if (locked_ >= 0) ::close(locked_);
}

std::unique_ptr<state_file> state_file::open(const std::string& path) {
    // Lock the file the name reaches, then check the name still reaches
    // it: a running card may have just replaced it.
    int fd = -1;
    for (int attempt = 0; attempt < OPEN_ATTEMPTS && fd < 0; ++attempt) {
        fd = open_kept_file(path, "state file", false);
        // LOCK_NB fails at once instead of waiting for a running card to end.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) fail(path, "another qvmoc-card uses this state file");
            fail(path, "cannot lock the state file", error);
        }
        // If a running card renames a new file into place between our open and flock, we hold the
        // lock of a file without that name; drop it and start over.
        if (!same_file(fd, path)) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) fail(path, "the state file keeps being replaced; is another card writing it?");
    // From here the object owns the descriptor, so a later throw closes it and gives up the lock.
    std::unique_ptr<state_file> state(new state_file(path, fd));
    // A link an interrupted write left is the card's own; any other name
    // for the record is refused.
    remove_leftovers(path);
    struct stat st {};
    // Counted only after the sweep: a create killed between link and unlink leaves two names, and
    // removing the temporary one brings the count back to 1. This is why open_kept_file was told
    // not to check.
    if (::fstat(fd, &st) != 0) fail(path, "cannot examine the state file", errno);
    if (st.st_nlink != 1) fail(path, std::string("the state file") + LINKS_REFUSED);

    const std::string key_path = key_file_of(path);
    const int key_fd = open_kept_file(key_path, "card key file", true);
    std::vector<std::uint8_t> key_bytes;
    try {
        // Any group or other permission bit refuses the file: 0640 & 077 is 040, while 0600 & 077
        // is 0.
        if (::fstat(key_fd, &st) != 0 || (st.st_mode & 077) != 0)
            fail(key_path, "the card key file may be read by others (mode must be 0600)");
        key_bytes = read_all(key_fd, key_path, 4096);
    } catch (...) {
        ::close(key_fd);
        throw;
    }
    ::close(key_fd);
    const std::string key_problem = parse_keys(key_bytes, &state->keys_);
    // Wiped before the result is looked at, so the raw key bytes are cleared on the corrupt path
    // as well.
    wipe_bytes(key_bytes.data(), key_bytes.size());
    if (!key_problem.empty()) fail(key_path, "corrupt card key file (" + key_problem + "); refusing to start");

    const std::vector<std::uint8_t> contents = read_all(fd, path, LARGEST_STATE);
    const std::string problem = parse_record(contents, state->keys_, &state->record_);
    if (!problem.empty())
        fail(path, "corrupt card state file (" + problem + "); refusing to start: move it and its .key away and "
                   "start a new card with --new");
    // Rewriting the record at once shows now, not at the first VERIFY,
    // that the folder cannot take the card's writes.
    state->write(state->record_);
    return state;
}

std::unique_ptr<state_file> state_file::create(const std::string& path, const new_card& card) {
    struct stat st {};
    // lstat also sees a dangling symbolic link. These early checks give a clear message; the link
    // calls below are what settle a race.
    if (::lstat(path.c_str(), &st) == 0) fail(path, "exists; --new creates a card only where no state file is");
    const std::string key_path = key_file_of(path);
    if (::lstat(key_path.c_str(), &st) == 0) fail(key_path, "exists; move it away to start a new card here");

    card_record record;
    record.tries_left = record.tries_maximum = card.tries;
    record.has_issuer = card.has_issuer;
    record.issuer = card.issuer;
    random_bytes(record.serial.data(), record.serial.size());
    // Checked before any file is made, so bad starting values leave nothing on disk.
    const std::string problem = record_problem(record);
    if (!problem.empty()) throw state_error("a new card cannot start: " + problem);
    card_keys keys = card_keys::generate();

    // Both files appear under their names only when complete; link()
    // refuses a name that appeared meanwhile.
    std::vector<std::uint8_t> key_bytes = serialise_keys(keys);
    {
        // The inner block ends the temporary's life early: its extra name goes, leaving the key
        // file the single name that open insists on.
        temporary_file key_file(key_path, key_bytes);
        wipe_bytes(key_bytes.data(), key_bytes.size());
        if (::link(key_file.name.c_str(), key_path.c_str()) != 0) fail(key_path, "cannot create the card key file", errno);
    }
    // The key file now has its final name, so a failure from here on must remove it, or the next
    // attempt would stop at the existence check.
    try {
        temporary_file record_file(path, serialise_record(record, keys));
        // Locked before the name appears, so a card opening it at once finds it taken.
        if (::flock(record_file.fd, LOCK_EX | LOCK_NB) != 0) fail(path, "cannot lock the new state file", errno);
        if (::link(record_file.name.c_str(), path.c_str()) != 0) fail(path, "cannot create the state file", errno);
        // Copied because keep() clears the name, and the temporary link still has to be removed by
        // hand.
        const std::string name = record_file.name;
        const int fd = record_file.keep();
        ::unlink(name.c_str());
        std::unique_ptr<state_file> state(new state_file(path, fd));
        state->record_ = record;
        state->keys_ = keys;
        flush_directory(path);
        return state;
    } catch (...) {
        ::unlink(key_path.c_str());
        throw;
    }
}

// Does not touch record_, so record() still returns what open or create stored.
void state_file::write(const card_record& next) {
    temporary_file file(path_, serialise_record(next, keys_));
    // The new file is locked before its name becomes the state file's, so
    // that a card starting now finds it taken.
    if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) fail(path_, "cannot lock its new version", errno);
    // rename swaps the name in one step. The old file's lock is let go only afterwards, so the
    // name leads to a locked file throughout.
    if (::rename(file.name.c_str(), path_.c_str()) != 0) fail(path_, "cannot replace it", errno);
    ::close(locked_);
    // Taken over before the flush, so that if the flush throws, the object still holds the lock on
    // the file now in place.
    locked_ = file.keep();
    flush_directory(path_);
}

// Catches only state_error; other exceptions, such as a failed allocation, pass through to the
// caller.
bool state_file::save(const card_record& next) {
    try {
        write(next);
        return true;
    } catch (const state_error& e) {
        std::cerr << "qvmoc-card: " << e.what() << "\n";
        return false;
    }
}

}  // namespace qvcard
