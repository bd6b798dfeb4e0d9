/*
 * Hands out malloc blocks that remember their own size, so that releasing one can clear exactly
 * the bytes the caller asked for. Both public releases go through one helper, which finds the
 * size, reports to the observer, wipes if asked, reports again and frees. The observer pointer is
 * thread-local: a block released on another thread is reported to that thread's observer, or to
 * none.
 */
#include "common/allocation.h"

#include <cstdlib>
#include <cstring>

#include "common/wipe.h"

namespace qv {
namespace {

// Each block carries its requested size in front of the caller's bytes, so
// the release can wipe the whole block without being told its size.
constexpr std::size_t kHeader = alignof(std::max_align_t) > sizeof(std::size_t)
                                    ? alignof(std::max_align_t)
                                    : sizeof(std::size_t);

thread_local const allocation_observer* t_observer = nullptr;

// p must come from qv_allocate; stepping back from any other pointer, null included, would reach
// memory that holds no size.
unsigned char* block_of(const void* p) {
    return const_cast<unsigned char*>(static_cast<const unsigned char*>(p)) - kHeader;
}

void release(void* p, bool wipe) {
    if (p == nullptr) return;
    unsigned char* block = block_of(p);
    std::size_t n;
    std::memcpy(&n, block, sizeof n);
    if (t_observer != nullptr && t_observer->before_release != nullptr)
        t_observer->before_release(p, n, wipe, t_observer->user);
    if (wipe) secure_wipe(p, n);
    if (t_observer != nullptr && t_observer->after_wipe != nullptr)
        t_observer->after_wipe(p, n, wipe, t_observer->user);
    std::free(block);
}

}  // namespace

void* qv_allocate(std::size_t n) {
    if (t_observer != nullptr && t_observer->before_allocate != nullptr &&
        !t_observer->before_allocate(n, t_observer->user))
        return nullptr;
    // Without this test the sum below could wrap and malloc would return a block smaller than n.
    // With a 16-byte header, n = SIZE_MAX - 15 is refused.
    if (n > static_cast<std::size_t>(-1) - kHeader) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(n + kHeader));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &n, sizeof n);
    void* p = block + kHeader;
    if (t_observer != nullptr && t_observer->after_allocate != nullptr)
        t_observer->after_allocate(p, n, t_observer->user);
    return p;
}

void qv_release(void* p) { release(p, true); }

void qv_release_unwiped(void* p) { release(p, false); }

std::size_t qv_allocation_size(const void* p) {
    std::size_t n;
    std::memcpy(&n, block_of(p), sizeof n);
    return n;
}

const allocation_observer* set_allocation_observer(const allocation_observer* observer) {
    const allocation_observer* previous = t_observer;
    t_observer = observer;
    return previous;
}

}  // namespace qv
