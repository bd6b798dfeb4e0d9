#include "removal_on_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "byte_files.h"

namespace qvtool {
namespace {

constexpr int SLOTS = 16;
constexpr std::size_t NAME_BYTES = 256;
constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

struct slot {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 armed
    int folder_fd = -1;
    char name[NAME_BYTES] = {};
};
slot slots[SLOTS];
std::atomic<bool> handlers_installed{false};

extern "C" void remove_and_die(int signal_number) {
    for (slot& s : slots)
        if (s.state.load() == 2) ::unlinkat(s.folder_fd, s.name, 0);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

void install_handlers() {
    if (handlers_installed.exchange(true)) return;
    for (const int signal_number : SIGNALS) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) != 0) continue;
        // A signal the caller chose to ignore stays ignored.
        if (current.sa_handler == SIG_IGN) continue;
        struct sigaction handler {};
        handler.sa_handler = remove_and_die;
        sigfillset(&handler.sa_mask);
        ::sigaction(signal_number, &handler, nullptr);
    }
}

}  // namespace

bool removal_on_signal::watch(int folder_fd, const std::string& name) {
    release();
    if (name.size() >= NAME_BYTES) return false;
    install_handlers();
    for (int i = 0; i < SLOTS; ++i) {
        int expected = 0;
        if (!slots[i].state.compare_exchange_strong(expected, 1)) continue;
        slots[i].folder_fd = folder_fd;
        std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
        slots[i].state.store(2);
        slot_ = i;
        return true;
    }
    return false;
}

void removal_on_signal::release() {
    if (slot_ < 0) return;
    slots[slot_].state.store(0);
    slot_ = -1;
}

signals_held::signals_held() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal_number : SIGNALS) sigaddset(&held, signal_number);
    ::sigprocmask(SIG_BLOCK, &held, &saved_);
}

signals_held::~signals_held() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

std::string random_suffix() {
    unsigned char bytes[8];
    std::size_t done = 0;
    while (done < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + done, sizeof bytes - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw file_error(std::string("no random bytes for a temporary name: ") + std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

}  // namespace qvtool
