// The replaced global allocation functions and the task-memory hook. Only
// the thread that armed a fault counts; everything else allocates as usual.
#include "FaultInjection.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/native/TestHooks.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro, clang through __has_feature; both lead to the leak
// check in AnyLeaks.
#define KORVO_HAVE_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVO_HAVE_LSAN 1
#endif
#endif
#if defined(KORVO_HAVE_LSAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Per thread: whether counting, how many counted, which one fails, whether it
// did. Plain thread_locals: no allocation, no constructor.
thread_local bool t_bArmed = false;
thread_local int t_cCounted = 0;
// Counted from 1: the counter is raised before it is compared, so a value of 0 never matches and
// the thread only counts.
thread_local int t_kFail = 0;
thread_local bool t_bInjected = false;

// Atomic because a block may be freed on another thread than the one that took it. Constant
// initialization makes it ready for allocations that run before main.
std::atomic<long> s_cLiveNewBlocks{0};
std::atomic<long> s_cInjectedTotal{0};

// TRUE when this allocation may go ahead.
bool Allow() {
    if (!t_bArmed) {
        return true;
    }
    ++t_cCounted;
    // With t_kFail at 3, allocations 1 and 2 pass, the third fails, and the fourth passes because
    // the counter has moved on. Counting continues after the failure.
    if (t_cCounted == t_kFail && !t_bInjected) {
        t_bInjected = true;
        return false;
    }
    return true;
}

void* Allocate(std::size_t cb) {
    if (!Allow()) {
        return nullptr;
    }
    // malloc(0) may answer null, which would look like a failure, so an empty request takes one
    // byte.
    void* const pv = std::malloc(cb ? cb : 1);
    if (pv) {
        ++s_cLiveNewBlocks;
    }
    return pv;
}

void* AllocateAligned(std::size_t cb, std::align_val_t align) {
    if (!Allow()) {
        return nullptr;
    }
    const std::size_t cbAlign = static_cast<std::size_t>(align);
    // aligned_alloc is given a multiple of the alignment: 100 bytes at 64 become (100 + 63) / 64 *
    // 64 = 128. A size of 0 rounds to 0, and the next line replaces it with one full unit.
    const std::size_t cbRounded = (cb + cbAlign - 1) / cbAlign * cbAlign;
    void* const pv = std::aligned_alloc(cbAlign, cbRounded ? cbRounded : cbAlign);
    if (pv) {
        ++s_cLiveNewBlocks;
    }
    return pv;
}

// Serves every form of delete, since free accepts blocks from both malloc and aligned_alloc. A
// null pointer leaves the count alone, just as a failed allocation never raised it.
void Deallocate(void* pv) noexcept {
    if (pv) {
        --s_cLiveNewBlocks;
        std::free(pv);
    }
}

// Shares its counter with operator new, so k runs through both kinds of allocation in the order
// they happen. The size plays no part.
bool TaskMemAllocHook(SIZE_T /*cb*/) {
    return Allow();
}

// Installs the task-memory hook before main and prints the program's total at
// exit.
struct CInstall {
    CInstall() { KorvoTestSetTaskMemAllocHook(TaskMemAllocHook); }
    ~CInstall() {
        KorvoTestSetTaskMemAllocHook(nullptr);
        std::printf("faults injected: %ld\n", s_cInjectedTotal.load());
    }
} s_install;

}  // namespace

// The state belongs to the calling thread, not to this object, so the fault must be disarmed on
// the thread that armed it.
CArmedFault::CArmedFault(int k) {
    t_cCounted = 0;
    t_kFail = k;
    t_bInjected = false;
    t_bArmed = true;
}

// Disarms on early exits too, such as an exception from the operation; after an explicit Disarm it
// changes nothing.
CArmedFault::~CArmedFault() {
    Disarm();
}

bool CArmedFault::Disarm() {
    if (m_bArmed) {
        t_bArmed = false;
        m_bArmed = false;
        // Keeps the result in the object, so later calls still answer for this fault after another
        // arming has reset the thread's flag.
        m_bInjected = t_bInjected;
    }
    return m_bInjected;
}

int CArmedFault::Counted() const {
    // The counter stays readable after Disarm, until the next arming on this thread resets it.
    return t_cCounted;
}

long LiveNewBlocks() {
    return s_cLiveNewBlocks.load();
}

bool AnyLeaks() {
#if defined(KORVO_HAVE_LSAN)
    // The recoverable check reports leaks without ending the process, so it can run after each
    // sweep.
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

void RecordInjectedFaults(int cFaults) {
    // A sweep that hit its limit answers -1, which must not lower the total.
    if (cFaults > 0) {
        s_cInjectedTotal += cFaults;
    }
}

// The replaceable global allocation functions.

void* operator new(std::size_t cb) {
    // Allocate reports an injected failure and a real one alike as null; the throwing forms turn
    // both into std::bad_alloc.
    void* const pv = Allocate(cb);
    if (!pv) {
        throw std::bad_alloc();
    }
    return pv;
}

void* operator new[](std::size_t cb) {
    void* const pv = Allocate(cb);
    if (!pv) {
        throw std::bad_alloc();
    }
    return pv;
}

void* operator new(std::size_t cb, const std::nothrow_t&) noexcept {
    // Goes straight to Allocate rather than through the throwing form, so null reaches the caller
    // without an exception.
    return Allocate(cb);
}

void* operator new[](std::size_t cb, const std::nothrow_t&) noexcept {
    return Allocate(cb);
}

void* operator new(std::size_t cb, std::align_val_t align) {
    void* const pv = AllocateAligned(cb, align);
    if (!pv) {
        throw std::bad_alloc();
    }
    return pv;
}

void* operator new[](std::size_t cb, std::align_val_t align) {
    void* const pv = AllocateAligned(cb, align);
    if (!pv) {
        throw std::bad_alloc();
    }
    return pv;
}

void* operator new(std::size_t cb, std::align_val_t align, const std::nothrow_t&) noexcept {
    return AllocateAligned(cb, align);
}

void* operator new[](std::size_t cb, std::align_val_t align, const std::nothrow_t&) noexcept {
    return AllocateAligned(cb, align);
}

void operator delete(void* pv) noexcept {
    Deallocate(pv);
}

void operator delete[](void* pv) noexcept {
    Deallocate(pv);
}

// The size is not needed, because free finds it by itself. The sized forms must still be replaced
// along with the others to keep the live count balanced.
void operator delete(void* pv, std::size_t) noexcept {
    Deallocate(pv);
}

void operator delete[](void* pv, std::size_t) noexcept {
    Deallocate(pv);
}

// A new-expression calls this form by itself only when the constructor throws after a nothrow
// allocation.
void operator delete(void* pv, const std::nothrow_t&) noexcept {
    Deallocate(pv);
}

void operator delete[](void* pv, const std::nothrow_t&) noexcept {
    Deallocate(pv);
}

void operator delete(void* pv, std::align_val_t) noexcept {
    Deallocate(pv);
}

void operator delete[](void* pv, std::align_val_t) noexcept {
    Deallocate(pv);
}

void operator delete(void* pv, std::size_t, std::align_val_t) noexcept {
    Deallocate(pv);
}

void operator delete[](void* pv, std::size_t, std::align_val_t) noexcept {
    Deallocate(pv);
}

void operator delete(void* pv, std::align_val_t, const std::nothrow_t&) noexcept {
    Deallocate(pv);
}

void operator delete[](void* pv, std::align_val_t, const std::nothrow_t&) noexcept {
    Deallocate(pv);
}
