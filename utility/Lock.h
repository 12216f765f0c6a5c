#pragma once

#include <windows.h>

#include <atomic>
#include <memory>

// The operating-system lock behind CZelLock.
class CZelLockBase {
public:
    CZelLockBase() = default;
    virtual ~CZelLockBase() = default;
    CZelLockBase(const CZelLockBase&) = delete;
    CZelLockBase& operator=(const CZelLockBase&) = delete;

    // Acquires the lock, shared when `shared` is true, else exclusive. Not re-entrant.
    virtual void Lock(bool shared) = 0;
    // Releases the hold taken by the last Lock of this thread.
    virtual void Unlock() = 0;
    // Sets up the operating-system object; called by the constructor.
    virtual void Initialize() = 0;
};

// A critical section with a spin count; every hold is exclusive.
class CZelCriticalSection : public CZelLockBase {
public:
    explicit CZelCriticalSection(DWORD spinCount);
    ~CZelCriticalSection() override;

    void Lock(bool shared) override;
    void Unlock() override;
    void Initialize() override;

    DWORD SpinCount() const { return nSpinCount; }

private:
    bool bInitialized = false;
    CRITICAL_SECTION section;
    DWORD nSpinCount;
};

// A slim reader/writer lock whose functions are looked up in kernel32 at run time, so that the program still
// loads on Windows versions without them. Does nothing when they are missing.
class CZelSRWLock : public CZelLockBase {
public:
    CZelSRWLock();
    ~CZelSRWLock() override;

    void Lock(bool shared) override;
    void Unlock() override;
    void Initialize() override;

    bool IsAvailable() const { return bAvailable; }

private:
    using SRWLockFunction = decltype(&::AcquireSRWLockExclusive); // the signature of all five

    bool bAvailable = false;
    std::unique_ptr<SRWLOCK> pLockWord;
    // Shared holders write it at the same time (all the same value), hence atomic.
    std::atomic<bool> bShared{false};
    SRWLockFunction pfnInitialize = nullptr;
    SRWLockFunction pfnAcquireExclusive = nullptr;
    SRWLockFunction pfnReleaseExclusive = nullptr;
    SRWLockFunction pfnAcquireShared = nullptr;
    SRWLockFunction pfnReleaseShared = nullptr;
};

// The lock of the picture show: a slim reader/writer lock on Windows 6 and later, a critical section before.
class CZelLock {
public:
    CZelLock();
    virtual ~CZelLock() = default;
    CZelLock(const CZelLock&) = delete;
    CZelLock& operator=(const CZelLock&) = delete;

    void Lock(bool shared) { pImpl->Lock(shared); }
    void Unlock() { pImpl->Unlock(); }

    // The implementation chosen at construction.
    const CZelLockBase& Implementation() const { return *pImpl; }

private:
    std::unique_ptr<CZelLockBase> pImpl;
};

// True when the running Windows reports major version 6 or higher.
bool IsVersion6OrLater();
