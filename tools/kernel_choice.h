// Which kernel variant the library really runs, and whether it is the one
// QV_KERNELS asked for: the library quietly runs the best variant it has
// when the named one is not built in or the processor lacks it, so timing
// reports must say which one they timed.
#pragma once
#include <string>

namespace qvtool {

struct kernel_choice {
    std::string running;    // the variant the library chose ("scalar", "avx2", ...)
    std::string requested;  // QV_KERNELS, empty when unset
    bool requested_missing = false;  // QV_KERNELS names a variant that does not run here
};

kernel_choice current_kernels();

// "avx2", or a sentence that says which variant runs instead of the one
// asked for.
std::string kernel_note(const kernel_choice& choice);

}  // namespace qvtool
