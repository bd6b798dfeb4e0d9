// Fingerprint readers through libfprint: the readers it sees, and one
// image captured from one of them with a timeout, the reader's retry
// reasons shown as they come, and Ctrl-C cancelling the capture.  Built
// only when libfprint is found.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture/captured_image.h"

namespace qvtool {

struct reader_device {
    std::string name;    // what the reader calls itself
    std::string driver;  // libfprint's driver
    bool swipe = false;  // swipe sensor (else press)
    bool images = false;  // can give images (readers that match on the chip cannot)
};

// Why a capture ended without an image.
enum class capture_fault {
    no_reader,   // no reader, or none at that index
    no_images,   // the reader cannot give images
    reader,      // the reader or libfprint reported an error
    timed_out,   // no finger within the timeout
    cancelled,   // Ctrl-C
};

struct capture_error : std::runtime_error {
    capture_error(const std::string& message, capture_fault why) : std::runtime_error(message), fault(why) {}
    capture_fault fault;
};

// The words for a retry the reader asks for ("too short", ...).
using capture_prompt = std::function<void(const std::string& line)>;

// Shows only libfprint's critical log messages from now on (it logs its
// progress and, before a retry, warnings the retry's words already say).
// Changes the process's GLib default log handler: for programs, not for
// a module loaded into someone else's process.
void hush_library_log();

// One libfprint context; the readers are found when it is made.
class fprint_session {
public:
    fprint_session();  // throws capture_error (reader) when libfprint cannot start
    ~fprint_session();
    fprint_session(const fprint_session&) = delete;
    fprint_session& operator=(const fprint_session&) = delete;

    const std::vector<reader_device>& devices() const { return devices_; }

    // Opens reader `index`, captures one image (asking again after every
    // retry the reader reports, until the timeout runs out) and closes it.
    // `prompt` gets "place your finger on NAME" and each retry's words.
    // Throws capture_error.
    captured_image capture(std::size_t index, double timeout_seconds, const capture_prompt& prompt);

private:
    struct state;
    std::unique_ptr<state> state_;
    std::vector<reader_device> devices_;
};

}  // namespace qvtool
