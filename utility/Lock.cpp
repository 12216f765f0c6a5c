/*
 * Chooses a lock for the running Windows once, at construction, and sends later calls to that
 * choice. The reader/writer variant looks up its entry points by name and remembers the mode of
 * the current hold, because the release function depends on the mode while Unlock takes no
 * argument. The critical section ignores the mode, so there readers also exclude each other.
 */
#include "utility/Lock.h"

#include "utility/ProcAddress.h"

namespace {

const DWORD kLockSpinCount = 4000;

} // namespace

bool IsVersion6OrLater() {
    OSVERSIONINFOA info = {};
    // GetVersionExA fails unless the structure's size is filled in beforehand.
    info.dwOSVersionInfoSize = sizeof(info);
    // A failed query counts as an older Windows: the critical section works everywhere.
    return GetVersionExA(&info) && info.dwMajorVersion >= 6;
}

CZelLock::CZelLock() {
    if (IsVersion6OrLater()) {
        pImpl = std::make_unique<CZelSRWLock>();
    } else {
        pImpl = std::make_unique<CZelCriticalSection>(kLockSpinCount);
    }
}

CZelCriticalSection::CZelCriticalSection(DWORD spinCount) : nSpinCount(spinCount) {
    Initialize();
}

CZelCriticalSection::~CZelCriticalSection() {
    if (bInitialized) {
        DeleteCriticalSection(&section);
    }
}

void CZelCriticalSection::Initialize() {
    // A spin count of 0 skips the first call; a failure of that call falls back to a section
    // without a spin count.
    if (nSpinCount == 0 || !InitializeCriticalSectionAndSpinCount(&section, nSpinCount)) {
        InitializeCriticalSection(&section);
    }
    bInitialized = true;
}

// A critical section lets its owner enter again, but an SRW lock does not, so nested Lock calls
// that work here would hang on the other variant.
void CZelCriticalSection::Lock(bool) {
    if (bInitialized) {
        EnterCriticalSection(&section);
    }
}

void CZelCriticalSection::Unlock() {
    if (bInitialized) {
        LeaveCriticalSection(&section);
    }
}

CZelSRWLock::CZelSRWLock() {
    Initialize();
    if (bAvailable) {
        pLockWord = std::make_unique<SRWLOCK>();
        if (pfnInitialize) {
            pfnInitialize(pLockWord.get());
        }
    }
}

// An SRW lock needs no disposal; only its storage is freed.
CZelSRWLock::~CZelSRWLock() = default;

void CZelSRWLock::Initialize() {
    pfnInitialize = pfnAcquireExclusive = pfnReleaseExclusive = pfnAcquireShared = pfnReleaseShared = nullptr;
    HMODULE kernel = GetModuleHandleA("kernel32");
    if (!kernel) {
        return;
    }
    // This function serves as the probe: without it the other four stay null and bAvailable stays
    // false, so Lock and Unlock call nothing.
    pfnInitialize = utility::ProcAddress<SRWLockFunction>(kernel, "InitializeSRWLock");
    if (!pfnInitialize) {
        return;
    }
    pfnAcquireExclusive = utility::ProcAddress<SRWLockFunction>(kernel, "AcquireSRWLockExclusive");
    pfnReleaseExclusive = utility::ProcAddress<SRWLockFunction>(kernel, "ReleaseSRWLockExclusive");
    pfnAcquireShared = utility::ProcAddress<SRWLockFunction>(kernel, "AcquireSRWLockShared");
    pfnReleaseShared = utility::ProcAddress<SRWLockFunction>(kernel, "ReleaseSRWLockShared");
    bAvailable = true;
}

void CZelSRWLock::Lock(bool shared) {
    SRWLockFunction acquire = shared ? pfnAcquireShared : pfnAcquireExclusive;
    if (bAvailable && acquire) {
        acquire(pLockWord.get());
    }
    // Written only once held: shared holders all write the same value, and an exclusive holder is alone.
    bShared.store(shared, std::memory_order_relaxed);
}

void CZelSRWLock::Unlock() {
    // The mode is read before the release, while this hold still keeps out holders of the other
    // mode; afterwards the next holder may overwrite it.
    SRWLockFunction release = bShared.load(std::memory_order_relaxed) ? pfnReleaseShared : pfnReleaseExclusive;
    if (bAvailable && release) {
        release(pLockWord.get());
    }
}
