// Names the tool has created and must not leave behind: temporaries that
// hold biometric data.  A name is registered while it exists; SIGINT,
// SIGTERM and SIGHUP remove every registered name before the process ends
// as the signal would have ended it.
#pragma once
#include <signal.h>

#include <string>

namespace qvtool {

// A name in the folder `folder_fd` removed on those signals until released.
// Holds no memory of its own beyond a fixed slot, so the signal handler
// needs none.
class removal_on_signal {
public:
    removal_on_signal() = default;
    ~removal_on_signal() { release(); }
    removal_on_signal(const removal_on_signal&) = delete;
    removal_on_signal& operator=(const removal_on_signal&) = delete;

    // False when every slot is taken (the name is then not covered).
    bool watch(int folder_fd, const std::string& name);
    // The name no longer needs removing (renamed, or removed by its owner).
    void release();

private:
    int slot_ = -1;
};

// Blocks SIGINT, SIGTERM and SIGHUP while it lives, so that a step of
// several renames is not cut in the middle; a signal that came meanwhile is
// delivered when it goes.
class signals_held {
public:
    signals_held();
    ~signals_held();
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

private:
    sigset_t saved_;
};

// 16 random lower-case hex digits from the kernel's generator, for names
// another user cannot plant in advance.
std::string random_suffix();

}  // namespace qvtool
