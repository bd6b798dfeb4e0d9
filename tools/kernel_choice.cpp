/*
 * Compares the kernel variant in use with the one that the environment variable QV_KERNELS asks
 * for, and words the result. kernel_note works only from the kernel_choice that current_kernels
 * fills in and the library's variant list.
 */
#include "kernel_choice.h"

#include <cstdlib>
#include <cstring>

#include "internal_api/internal_api.h"

namespace qvtool {

kernel_choice current_kernels() {
    kernel_choice choice;
    choice.running = qv::kernels().name;
    const char* wanted = std::getenv("QV_KERNELS");
    if (wanted != nullptr && *wanted != '\0') {
        // Shown on a terminal: nothing but printable characters.
        for (const char* c = wanted; *c != '\0' && choice.requested.size() < 64; ++c)
            choice.requested += *c >= 0x20 && *c < 0x7F ? *c : '?';
        // Compares the raw value, since the copy made above may be cut at 64 characters or have
        // some replaced.
        choice.requested_missing = std::strcmp(wanted, qv::kernels().name) != 0;
    }
    return choice;
}

std::string kernel_note(const kernel_choice& choice) {
    if (!choice.requested_missing) return choice.running;
    std::string known;
    for (std::size_t i = 0; qv::kernel_variant_name(i) != nullptr; ++i) {
        const char* name = qv::kernel_variant_name(i);
        // A listed name whose lookup gives null is kept out of the message.
        if (qv::kernel_variant(name) == nullptr) continue;
        known += known.empty() ? "" : ", ";
        known += name;
    }
    return choice.running + " (QV_KERNELS=" + choice.requested +
           " names no variant that runs here; this build and processor run " + known + ")";
}

}  // namespace qvtool
