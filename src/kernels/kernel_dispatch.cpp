#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "kernels/kernel_variants.h"

namespace qv {
namespace {

bool always() { return true; }

#if defined(QV_X86_KERNELS)
bool has_sse2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
}
bool has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
bool has_avx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vpopcntdq");
}
#else
bool never() { return false; }
#if defined(QV_WASM_SIMD_KERNELS)
// WebAssembly: the SSE2 variant as WebAssembly SIMD.  A module with it
// does not load on an engine without SIMD, so where it runs it is there.
#define has_sse2 always
#else
#define has_sse2 never
#endif
#define has_avx2 never
#define has_avx512 never
#endif
// Every AArch64 processor has NEON; elsewhere its table is null.
#define has_neon always

struct variant {
    const char* name;
    const kernel_table* (*table)();  // null when the variant is not built for this processor family
    bool (*runs_here)();
};

// Best last: the dispatch takes the last one the processor runs.  A new
// variant is one line here.
constexpr variant VARIANTS[] = {
    {"scalar", scalar_kernel_table, always},
    {"sse2", sse2_kernel_table, has_sse2},
    {"avx2", avx2_kernel_table, has_avx2},
    {"avx512", avx512_kernel_table, has_avx512},
    {"neon", neon_kernel_table, has_neon},
};
constexpr std::size_t VARIANT_COUNT = sizeof VARIANTS / sizeof VARIANTS[0];

const kernel_table* table_if_it_runs(const variant& v) { return v.runs_here() ? v.table() : nullptr; }

const kernel_table* choose_kernels() {
    const char* wanted = std::getenv("QV_KERNELS");
    if (wanted != nullptr && *wanted != '\0') {
        const kernel_table* table = kernel_variant(wanted);
        if (table != nullptr) return table;
    }
    const kernel_table* best = scalar_kernel_table();
    for (const variant& v : VARIANTS) {
        const kernel_table* table = table_if_it_runs(v);
        if (table != nullptr) best = table;
    }
    return best;
}

}  // namespace

const char* kernel_variant_name(std::size_t index) { return index < VARIANT_COUNT ? VARIANTS[index].name : nullptr; }

const kernel_table* kernel_variant(const char* name) {
    if (name == nullptr) return nullptr;
    for (const variant& v : VARIANTS)
        if (std::strcmp(v.name, name) == 0) return table_if_it_runs(v);
    return nullptr;
}

const kernel_table& reference_kernels() { return *scalar_kernel_table(); }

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
        // A failed exchange writes the stored pointer into expected, so the loser of a race
        // returns the winner's table.
        if (!chosen_kernels.compare_exchange_strong(expected, table, std::memory_order_acq_rel))
            table = expected;
    }
    return *table;
}

}  // namespace qv
