// Images from a fingerprint reader for the commands that take --capture:
// the reader and timeout options, and one capture made ready for a
// command (500 dpi, large enough for it).  Exit statuses: EXIT_READER for
// no reader, a reader fault or no finger within the timeout,
// EXIT_CANCELLED after Ctrl-C, EXIT_LIBRARY for a capture too small.
#pragma once
#include <string>

#include "command.h"

namespace qvtool {

constexpr int EXIT_READER = 6;       // as for the card: no reader, or the reader failed
constexpr int EXIT_CANCELLED = 130;  // Ctrl-C, as a shell reports SIGINT

struct capture_options {
    bool capture = false;  // --capture: from a reader instead of IMAGE
    int device = 0;
    double timeout = 30;  // seconds for each capture
};

// --device and --timeout (and --capture when `flag`).
void add_capture_options(CLI::App* command, capture_options* options, bool flag);

// `count` captures from one reader, each ready for `minimum`'s command, the
// reader named in *source ("capture from NAME").  Prompts go to standard
// error unless --quiet.  On a build without libfprint it refuses with
// EXIT_USAGE.
std::vector<gray_image> capture_for(const capture_options& options, const image_minimum& minimum, int count,
                                    std::string* source);

}  // namespace qvtool
