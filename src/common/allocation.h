// The one allocation path of the library.  Every buffer the library
// allocates, including those handed to the caller, comes from
// qv_allocate and goes back through qv_release or qv_release_unwiped.
#pragma once
#include <cstddef>

namespace qv {

// Returns n bytes (n may be 0), or nullptr when memory runs out.
void* qv_allocate(std::size_t n);

// Overwrites the whole allocation with zeros, then frees it.  Accepts null.
void qv_release(void* p);

// Frees without wiping: for buffers that were handed to the caller.
void qv_release_unwiped(void* p);

// Size that was requested for an allocation of qv_allocate.
std::size_t qv_allocation_size(const void* p);

template <typename T>
T* qv_allocate_array(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) return nullptr;
    return static_cast<T*>(qv_allocate(count * sizeof(T)));
}

// Test instrumentation, per thread: lets a test refuse the Nth allocation,
// count live buffers, or inspect a buffer's bytes as its owner left it
// (before the release wipe) and as the release leaves it (after the wipe,
// before the memory is freed).  Not part of the public API.
struct allocation_observer {
    // Return false to make this allocation fail.
    bool (*before_allocate)(std::size_t n, void* user);
    void (*after_allocate)(void* p, std::size_t n, void* user);
    // Called before the release wipe; `wiped_by_release` tells whether the
    // allocator itself will wipe the bytes afterwards.
    void (*before_release)(const void* p, std::size_t n, bool wiped_by_release, void* user);
    void* user;
    // Called after the release wipe (if any), just before the memory is freed.
    void (*after_wipe)(const void* p, std::size_t n, bool wiped_by_release, void* user);
};

// Installs an observer for the calling thread (null removes it).  Returns
// the previous one.
const allocation_observer* set_allocation_observer(const allocation_observer* observer);

}  // namespace qv
