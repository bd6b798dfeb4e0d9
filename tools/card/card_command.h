// `qvmoc card`: the host side of a match-on-card smart card over PC/SC:
// list the readers, enrol an image onto the card, verify an image on the
// card, show the card's status; --trace prints every APDU both ways.
#pragma once
#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

#include "card_client.h"
#include "image_io.h"

namespace qvtool {

// What the card commands take from the rest of the tool.
struct card_environment {
    bool json = false;
    bool quiet = false;
    std::function<gray_image(const std::string& path)> load_image;
    std::function<std::vector<std::uint8_t>(const std::string& path)> load_bytes;
};

class card_command {
public:
    explicit card_command(CLI::App* app);
    // True when the command line chose `card`.
    bool chosen() const { return command_->parsed(); }
    // Runs the chosen subcommand; returns the exit status, throws
    // card_error for reader and card problems.
    int run(const card_environment& environment);

private:
    CLI::App* command_;
    CLI::App* list_;
    CLI::App* enrol_;
    CLI::App* verify_;
    CLI::App* status_;
    std::string reader_;
    std::string mode_ = "auto";
    bool trace_ = false;
    std::string image_;
    std::string level_;
    int finger_ = 0;
    bool keep_open_ = false;
    std::string header_file_;
    std::string template_file_;
};

}  // namespace qvtool
