/*
 * Moves whole byte strings between files or standard input and memory, and converts them to and
 * from hex text. Readers work on raw descriptors, retry interrupted reads and enforce the caller's
 * size limit; failures surface as file_error, malformed hex as std::invalid_argument. Writing is
 * handed on to write_output.
 */
#include "byte_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "output_files.h"

namespace qvtool {

std::vector<std::uint8_t> read_file(const std::string& path, std::uint64_t max_bytes,
                                    const std::function<void(const std::uint8_t*, std::size_t)>& look_ahead) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw file_error(path + ": cannot open: " + std::strerror(errno));
    struct stat st {};
    // The check is made on the open descriptor, so it describes the very file that is read below,
    // even if the path is renamed meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw file_error(path + ": not a regular file");
    }
    // Checked before the buffer is sized, so an oversized file costs no memory.
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        ::close(fd);
        throw file_error(path + ": file of " + std::to_string(st.st_size) + " bytes is larger than the " +
                         std::to_string(max_bytes) + " bytes accepted");
    }
    std::vector<std::uint8_t> bytes;
    std::size_t done = 0;
    if (look_ahead) {
        // The first bytes alone, then the rest once they pass.
        bytes.resize(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), 4096));
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // End of file or an error only ends this first pass; `look_ahead` gets the `done`
            // bytes that did arrive, and the loop below meets the condition again and reports it.
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        try {
            look_ahead(bytes.data(), done);
        } catch (...) {
            ::close(fd);
            // The callback's own exception reaches the caller unchanged, once the descriptor is
            // closed.
            throw;
        }
    }
    // Growing keeps the bytes already read, and `done` carries on from them, so nothing is read
    // twice.
    bytes.resize(static_cast<std::size_t>(st.st_size));
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved first, since close may change errno. A read of 0 bytes means the file ended
            // before its recorded size; that throws too, without an error text.
            const int error = errno;
            ::close(fd);
            throw file_error(path + ": read failed" + (n < 0 ? std::string(": ") + std::strerror(error) : ""));
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return bytes;
}

std::vector<std::uint8_t> read_standard_input(std::uint64_t max_bytes) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw file_error(std::string("standard input: read failed: ") + std::strerror(errno));
        if (n == 0) return bytes;
        // Tested before the append, so the result never exceeds the limit; input of exactly
        // max_bytes is accepted.
        if (bytes.size() + static_cast<std::size_t>(n) > max_bytes)
            throw file_error("standard input: more than the " + std::to_string(max_bytes) + " bytes accepted");
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

std::vector<std::uint8_t> parse_hex(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    // Holds the first digit of a pair, or -1 between pairs; 0 could not mark "none" because it is
    // a valid digit.
    int high = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':' || c == '-') {
            if (high >= 0) throw std::invalid_argument("odd number of hex digits in a group");
            continue;
        }
        // Recognised only between pairs, so the 0 of "0x" is not taken for a digit. This step
        // skips the 0 and the loop's increment skips the x.
        if (high < 0 && c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            ++i;
            continue;
        }
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else throw std::invalid_argument(std::string("'") + c + "' is not a hex digit");
        if (high < 0) {
            high = v;
        } else {
            // "4F" arrives as 4, then 15: 4 << 4 | 15 is 0x4F.
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd number of hex digits");
    return bytes;
}

std::string format_hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
        // Each byte is followed by one separator: 33 bytes give a line of 32 and a line of one,
        // and the last byte ends its line without a trailing space.
        text += (i % 32 == 31 || i + 1 == bytes.size()) ? '\n' : ' ';
    }
    return text;
}

void write_private_file(const std::string& path, const std::vector<std::uint8_t>& bytes) { write_output(path, bytes); }

}  // namespace qvtool
