// qvmoc-card: a match-on-card smart card for the virtual reader driver.
// It keeps its enrolment and retry counter in a state file and compares
// verification data with the library's own card comparison.
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <iostream>

#include "state_file.h"
#include "vpcd_link.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int) { stop_requested = 1; }

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"qvmoc-card: a virtual match-on-card smart card for the vpcd reader driver"};
    std::string state;
    qvcard::vpcd_options options;
    unsigned tries = qvcard::DEFAULT_TRIES;
    app.add_option("--state", state, "the card's state file (created, mode 0600, when it does not exist)")->required();
    app.add_option("--host", options.host, "address of the reader driver (default 127.0.0.1)");
    app.add_option("--port", options.port, "its port (default 35963, the first virtual reader)");
    app.add_option("--tries", tries, "retry limit of a new card, 1..15 (default 5)")->check(CLI::Range(1, 15));
    app.add_flag("--trace", options.trace, "print every APDU in hex on standard error");
    CLI11_PARSE(app, argc, argv);

    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: blocking calls return and the flag is seen
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    // One card per state file: a second card on the same file would
    // overwrite the first one's counter.  The lock goes with the process.
    const std::string lock_path = state + ".lock";
    const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        std::cerr << "qvmoc-card: " << lock_path << ": another qvmoc-card uses this state file (or it cannot be locked)\n";
        return 3;
    }

    qvcard::card_record record;
    try {
        record = qvcard::load_state(state, static_cast<std::uint8_t>(tries));
    } catch (const qvcard::state_error& e) {
        std::cerr << "qvmoc-card: " << e.what() << "\n";
        return 3;
    }
    qvcard::file_store store(state);
    qvcard::card_applet applet(std::move(record), &store);
    const int status = qvcard::serve_vpcd(&applet, options, &stop_requested);
    std::cerr << "qvmoc-card: stopped\n";
    return status;
}
