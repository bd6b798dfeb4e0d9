// Files of the tool: reading inputs, and writing outputs privately and
// atomically, since templates, headers, verification data and feature
// files are biometric data.
#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvtool {

// A problem with a named file; the message is one line.
struct file_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads a whole file, refusing one larger than max_bytes.  `look_ahead`,
// when given, sees the first bytes (up to 4096) before the rest is read, so
// that a file its header already refuses is not loaded whole.
std::vector<std::uint8_t> read_file(const std::string& path, std::uint64_t max_bytes,
                                    const std::function<void(const std::uint8_t*, std::size_t)>& look_ahead = {});
// Reads standard input to its end, refusing more than max_bytes.
std::vector<std::uint8_t> read_standard_input(std::uint64_t max_bytes);

// Hex text as APDU tools write it: pairs of hex digits, upper or lower
// case, optionally separated by white space, ':' or '-'; a leading "0x" on
// a group is accepted.  Throws std::invalid_argument on anything else.
std::vector<std::uint8_t> parse_hex(const std::string& text);
// Upper-case pairs separated by spaces, 32 bytes per line, final newline.
std::string format_hex(const std::vector<std::uint8_t>& bytes);

// Writes an output as write_output (output_files.h) does: a new or regular
// file readable and writable by its owner only (mode 0600), through a new
// temporary file in the same directory, created with O_CREAT | O_EXCL
// (never through an existing name or symlink), which is then renamed over
// the target, so either the complete file appears or none; devices, FIFOs
// and sockets are written in place; "-" is standard output.
void write_private_file(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace qvtool
