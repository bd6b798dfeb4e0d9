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

#include "image_io.h"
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
};
extern global_options global;

// A failure that ends the command: the message (one line) and the status.
struct failure {
    std::string message;
    int status;
    int code = 0;  // the library's result code, when it has one
};

// Buffers returned by the library, released when they go out of scope.
struct library_buffer {
    std::uint8_t* data = nullptr;
    std::int32_t length = 0;
    library_buffer() = default;
    library_buffer(const library_buffer&) = delete;
    library_buffer& operator=(const library_buffer&) = delete;
    ~library_buffer() { qv_free_template(data); }
    std::vector<std::uint8_t> bytes() const {
        return std::vector<std::uint8_t>(data, data + (data ? length : 0));
    }
};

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

// A header, template or verification data file (hex text with --hex).
std::vector<std::uint8_t> load_bytes(const std::string& path);

// ---- outputs --------------------------------------------------------------

// Writes an output file; hex text with --hex when hex_allowed.
void save(const std::string& path, const std::vector<std::uint8_t>& bytes, bool hex_allowed);

[[noreturn]] void library_failed(const std::string& what, int code);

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
