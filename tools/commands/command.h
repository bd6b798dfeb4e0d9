// What every subcommand of `qvmoc` shares: the global options, the exit
// statuses, reading images and byte files, writing outputs, and the table
// the subcommands register themselves in.
//
// Adding a subcommand: write commands/NAME_command.cpp defining
// `void add_NAME_command(command_set& commands)` (it declares its options
// and hands its runner to commands.add), and add the line QV_COMMAND(NAME)
// to commands/command_list.h.
#pragma once
#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "decode.h"
#include "image_io.h"
#include "internal_api/internal_api.h"
#include "qvmoc.h"
#include "report.h"

namespace qvtool {

// Exit statuses.
constexpr int EXIT_MATCH = 0;
constexpr int EXIT_NO_MATCH = 1;  // validate: no match; verify: nothing to send
constexpr int EXIT_USAGE = 2;     // the command line is wrong
constexpr int EXIT_INPUT = 3;     // an input file cannot be read or is malformed
constexpr int EXIT_LIBRARY = 4;   // the library refused (its result code is named)
constexpr int EXIT_OUTPUT = 5;    // an output file cannot be written

constexpr std::uint64_t MAX_IMAGE_FILE = 1ull << 30;
constexpr std::uint64_t MAX_BYTE_FILE = 16ull << 20;

// Options given before the subcommand (or anywhere, as CLI11 falls through).
struct global_options {
    bool json = false;
    bool hex = false;
    bool quiet = false;
    bool no_clobber = false;
    // Set once an output went to standard output ("-o -"): from then on
    // say() and emit() write to standard error.
    bool data_on_standard_output = false;
    // Set once the outputs of the command are in place, so that a later
    // failure (out of memory while reporting) does not claim otherwise.
    bool outputs_written = false;
};
extern global_options global;

// A failure that ends the command: the message (one line) and the status.
struct failure {
    std::string message;
    int status;
    int code = 0;  // the library's result code, when it has one
};

// The bytes of a buffer an export returned (qv::owned_buffer releases it).
inline std::vector<std::uint8_t> bytes_of(const qv::owned_buffer& buffer) {
    return std::vector<std::uint8_t>(buffer.begin(), buffer.end());
}

// Standard output, unless --quiet or --json.
void say(const std::string& line);
// Standard error with the "qvmoc: warning: " prefix, unless --quiet.
void warn(const std::string& line);
// The report as JSON with --json, as text otherwise (nothing with --quiet).
void emit(const report& r);

// ---- inputs ---------------------------------------------------------------

struct image_input {
    std::string path;
    std::string raw;  // "WIDTHxHEIGHT" for headerless pixels
    bool resample = false;
};

// The IMAGE argument with --raw and --resample.
void add_image_options(CLI::App* command, image_input* input);
gray_image load_image(const image_input& input);
fingerprint_image record_of(const gray_image& image, int finger_position);

// A header, template or verification data file (hex text with --hex).  A
// hex file read without --hex, or a binary one with it, is refused as such
// (EXIT_INPUT).
std::vector<std::uint8_t> load_bytes(const std::string& path);

// A byte file that must be of the given kind, checked before the library
// sees it: a file of another kind (or an image) is named as what it is,
// with the option that takes it; one that the library's readers refuse is
// named with the reader and why.  Both exit EXIT_INPUT.
std::vector<std::uint8_t> load_byte_file(const std::string& path, byte_kind expected);
// The kind check of load_byte_file alone, for bytes a reader of their own
// takes (compare hands them to the card's comparison as they are).
void check_byte_kind(const std::string& path, const std::vector<std::uint8_t>& bytes, byte_kind expected);

// ---- outputs --------------------------------------------------------------

// Writes an output file ("-": standard output); hex text with --hex when
// hex_allowed.  Throws failure with EXIT_OUTPUT.
void save(const std::string& path, const std::vector<std::uint8_t>& bytes, bool hex_allowed);

// Several outputs written all or none: every temporary is written and
// synced before any target is replaced (output_files.h).
struct output_file {
    std::string path;
    std::vector<std::uint8_t> bytes;
    bool hex_allowed;
};
// Two or more files replaced go through the journal at journal_path, so a
// crash leaves them all old or all new (pair_journal.h).
void save_all(const std::vector<output_file>& files, const std::string& journal_path = "");

// Standard output, or standard error once data went to standard output.
std::ostream& messages();

[[noreturn]] void library_failed(const std::string& what, int code);

// ---- images the library cannot use ----------------------------------------

// The smallest image (after the crop to at most 300 x 360) a subcommand
// takes, as the library's stages need it.
struct image_minimum {
    const char* command;
    std::uint32_t width, height;
    const char* why;
};
constexpr image_minimum ENROL_MINIMUM{"enrol", 129, 144, "the enrolment tiles need 3 x 3 tiles of 24 x 24 at half resolution"};
constexpr image_minimum ENROL_QUALITY_MINIMUM{"enrol with --quality or --min-quality", 192, 192,
                                              "the quality score needs a 192 x 192 square"};
constexpr image_minimum VERIFY_MINIMUM{"verify", 180, 180, "the finger placement check needs a 180 x 180 square"};
constexpr image_minimum VALIDATE_MINIMUM{"validate", 32, 36, "the verification windows need room on their canvas"};
// The extraction has no fixed minimum: features and inspect take what it
// finds, but an image smaller than the enrolment needs on which it finds
// no minutia is refused as too small.
constexpr image_minimum EXTRACTION_MINIMUM{"the minutiae extraction", 129, 144,
                                           "it found no minutia on the image; enrol needs as much"};

// "IMAGE: the image is W x H pixels, smaller than the W x H that enrol
// needs (...)", or "" when the image is not smaller.
std::string too_small(const std::string& path, const gray_image& image, const image_minimum& minimum);

// After the library returned `code` for the image: the reason in words when
// the image is too small, else the result code.  Exits EXIT_LIBRARY.
[[noreturn]] void image_refused(const std::string& path, const gray_image& image, const image_minimum& minimum,
                                const std::string& what, int code);

// features and inspect: an image too small for the extraction, on which it
// found no minutia, is refused (EXIT_LIBRARY).
struct analysis;
void check_extraction(const std::string& path, const gray_image& image, const analysis& a);

// After a refusal of the library in verify or validate: the result codes
// about the header or template exit EXIT_INPUT naming `files`; the others
// (the image, memory) EXIT_LIBRARY.
[[noreturn]] void refused(const std::string& image_path, const gray_image& image, const image_minimum& minimum,
                          const std::string& what, int code, const std::string& files);

// ---- registration ---------------------------------------------------------

// The subcommands on the command line and what runs each.
class command_set {
public:
    explicit command_set(CLI::App& app) : app_(app) {}
    // Adds the subcommand; `run` is called when it was chosen, after the
    // whole command line has been parsed, and returns the exit status.
    CLI::App* add(const std::string& name, const std::string& description, std::function<int()> run) {
        CLI::App* command = app_.add_subcommand(name, description);
        commands_.emplace_back(command, std::move(run));
        return command;
    }
    // The runner of the chosen subcommand, or an empty function.
    std::function<int()> chosen() const {
        for (const auto& entry : commands_)
            if (*entry.first) return entry.second;
        return {};
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : commands_) out.push_back(entry.first->get_name());
        return out;
    }

private:
    CLI::App& app_;
    std::vector<std::pair<CLI::App*, std::function<int()>>> commands_;
};

#define QV_COMMAND(name) void add_##name##_command(command_set& commands);
#include "command_list.h"
#undef QV_COMMAND

}  // namespace qvtool
