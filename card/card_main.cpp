// qvmoc-card: a match-on-card smart card for the virtual reader driver.
// It keeps its enrolment and retry counter in a state file sealed by its
// own key and compares verification data with the library's own card
// comparison.
#include <CLI/CLI.hpp>

#include <csignal>
#include <iostream>

#include "byte_files.h"
#include "state_file.h"
#include "vpcd_link.h"

namespace {

// Written by the signal handler and read outside it, hence volatile sig_atomic_t, a type a handler
// may store to. main hands its address to serve_vpcd.
volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int) { stop_requested = 1; }

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"qvmoc-card: a virtual match-on-card smart card for the vpcd reader driver"};
    std::string state;
    std::string issuer_file;
    bool create = false;
    qvcard::vpcd_options options;
    unsigned tries = qvcard::DEFAULT_TRIES;
    app.add_option("--state", state, "the card's state file; its keys are kept in FILE.key")->required();
    app.add_flag("--new", create, "create a new card: FILE and FILE.key must not exist");
    app.add_option("--host", options.host, "address of the reader driver (default 127.0.0.1)");
    app.add_option("--port", options.port, "its port (default 35963, the first virtual reader)");
    auto* tries_option =
        app.add_option("--tries", tries, "retry limit of a new card, 1..15 (default 5)")->check(CLI::Range(1, 15));
    auto* issuer_option = app.add_option("--issuer-public-key", issuer_file,
                                         "a new card admits enrolment only after this issuer's authentication "
                                         "(a key from `qvmoc card issuer-key`)");
    app.add_flag("--trace", options.trace, "print every APDU in hex on standard error");
    CLI11_PARSE(app, argc, argv);
    // The check uses count() because tries holds its default even when the option is absent:
    // `--tries 5` without --new is refused although 5 is the default. The exit with 2 comes before
    // any state file is touched.
    if (!create && (tries_option->count() > 0 || issuer_option->count() > 0)) {
        std::cerr << "qvmoc-card: --tries and --issuer-public-key set up a new card: give them with --new\n";
        return 2;
    }

    // The handlers go in before the state file is created or opened, so from here on SIGTERM or
    // SIGINT only sets the flag and cannot end the process halfway through that work.
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: blocking calls return and the flag is seen
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    // Declared ahead of the applet, which keeps a raw pointer to it. Locals are destroyed in
    // reverse order, so the store outlives the applet as its constructor requires.
    std::unique_ptr<qvcard::state_file> store;
    try {
        if (create) {
            qvcard::new_card card;
            card.tries = static_cast<std::uint8_t>(tries);
            if (!issuer_file.empty()) {
                const std::vector<std::uint8_t> key = qvtool::read_file(issuer_file, 4096);
                // The copy below has no bound of its own, so the key must have exactly the
                // expected length before it runs.
                if (key.size() != qvcard::PUBLIC_KEY_BYTES)
                    throw qvcard::state_error(issuer_file + ": not an issuer public key (32 bytes)");
                card.has_issuer = true;
                std::copy(key.begin(), key.end(), card.issuer.begin());
            }
            store = qvcard::state_file::create(state, card);
        } else {
            store = qvcard::state_file::open(state);
        }
    } catch (const std::exception& e) {
        std::cerr << "qvmoc-card: " << e.what() << "\n";
        return 3;
    }
    if (!store->record().has_issuer)
        std::cerr << "qvmoc-card: this card has no issuer key: any client may enrol it while enrolment is open\n";
    // The applet takes the record by value and works on its own copy from here on; changes reach
    // the file through the store pointer.
    qvcard::card_applet applet(store->record(), store.get(), store->keys().signer);
    const int status = qvcard::serve_vpcd(&applet, options, &stop_requested);
    std::cerr << "qvmoc-card: stopped\n";
    return status;
}
