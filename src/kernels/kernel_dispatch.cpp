#include <atomic>
#include <cstdlib>
#include <cstring>

#include "kernels/kernel_variants.h"

namespace qv {
namespace {

bool runs_on_this_processor(const char* name) {
    if (std::strcmp(name, "scalar") == 0) return true;
#if defined(QV_WASM_SIMD_KERNELS)
    // The module would not have loaded on an engine without SIMD.
    if (std::strcmp(name, "sse2") == 0) return true;
#endif
#if defined(QV_X86_KERNELS)
    __builtin_cpu_init();
    if (std::strcmp(name, "sse2") == 0) return __builtin_cpu_supports("sse2");
    if (std::strcmp(name, "avx2") == 0) return __builtin_cpu_supports("avx2");
    if (std::strcmp(name, "avx512") == 0)
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vpopcntdq");
#endif
    return false;
}

const kernel_table* table_named(const char* name) {
    if (std::strcmp(name, "scalar") == 0) return scalar_kernel_table();
    if (std::strcmp(name, "sse2") == 0) return sse2_kernel_table();
    if (std::strcmp(name, "avx2") == 0) return avx2_kernel_table();
    if (std::strcmp(name, "avx512") == 0) return avx512_kernel_table();
    return nullptr;
}

const kernel_table* choose_kernels() {
    const char* wanted = std::getenv("QV_KERNELS");
    if (wanted != nullptr && *wanted != '\0') {
        const kernel_table* table = kernel_variant(wanted);
        if (table != nullptr) return table;
    }
    const kernel_table* best = scalar_kernel_table();
    for (const char* const* name = KERNEL_VARIANT_NAMES; *name != nullptr; ++name) {
        const kernel_table* table = kernel_variant(*name);
        if (table != nullptr) best = table;
    }
    return best;
}

}  // namespace

const char* const KERNEL_VARIANT_NAMES[] = {"scalar", "sse2", "avx2", "avx512", nullptr};

const kernel_table* kernel_variant(const char* name) {
    if (name == nullptr || !runs_on_this_processor(name)) return nullptr;
    return table_named(name);
}

namespace {

// The choice, made on first use.  Callers that race there choose the same
// table; the atomic makes the hand-over well defined without the C++
// runtime's guarded statics.
std::atomic<const kernel_table*> chosen_kernels{nullptr};

}  // namespace

const kernel_table& kernels() {
    const kernel_table* table = chosen_kernels.load(std::memory_order_acquire);
    if (table == nullptr) {
        const kernel_table* expected = nullptr;
        table = choose_kernels();
        if (!chosen_kernels.compare_exchange_strong(expected, table, std::memory_order_acq_rel))
            table = expected;
    }
    return *table;
}

}  // namespace qv
