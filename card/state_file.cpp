/*
 * Moves a card record between memory and its state file. load_state parses an existing file or
 * builds, checks and writes a fresh record. file_store::save shares save_state with it, and turns
 * a state_error into a false return, so a running card can answer a failed write instead of
 * stopping.
 */
#include "state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "byte_files.h"

namespace qvcard {

namespace {

constexpr std::uint64_t LARGEST_STATE = 1u << 20;

std::string directory_of(const std::string& path) {
    // "state" gives ".", "/state" gives "/" and "a/b/state" gives "a/b".
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

card_record load_state(const std::string& path, std::uint8_t tries) {
    struct stat st {};
    // Only ENOENT means a new card. Any other failure throws, since taking it for a missing file
    // would start again with a full retry counter.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) throw state_error(path + ": cannot read the card's state: " + std::strerror(errno));
        card_record fresh;
        fresh.tries_left = fresh.tries_maximum = tries;
        // Checked before the write, so a refused retry limit leaves no file behind.
        const std::string problem = record_problem(fresh);
        if (!problem.empty()) throw state_error("a new card cannot start: " + problem);
        save_state(path, fresh);
        return fresh;
    }
    std::vector<std::uint8_t> contents;
    try {
        contents = qvtool::read_file(path, LARGEST_STATE);
    } catch (const qvtool::file_error& e) {
        throw state_error(std::string(e.what()) + " (the card's state file)");
    }
    card_record record;
    const std::string problem = parse_record(contents, &record);
    if (!problem.empty())
        throw state_error(path + ": corrupt card state file (" + problem +
                          "); refusing to start: move it away to start a new card");
    return record;
}

void save_state(const std::string& path, const card_record& record) {
    try {
        qvtool::write_private_file(path, serialise_record(record));
    } catch (const qvtool::file_error& e) {
        throw state_error(e.what());
    }
    // The rename is durable only once the directory is flushed too.
    const int fd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        // Kept before close, which may overwrite errno.
        const int error = errno;
        if (fd >= 0) ::close(fd);
        throw state_error(path + ": cannot flush its directory: " + std::strerror(error));
    }
    ::close(fd);
}

bool file_store::save(const card_record& record) {
    try {
        save_state(path_, record);
        return true;
    } catch (const state_error& e) {
        std::cerr << "qvmoc-card: " << e.what() << "\n";
        return false;
    }
}

}  // namespace qvcard
