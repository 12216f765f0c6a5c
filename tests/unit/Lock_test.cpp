#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "TestThread.h"
#include "utility/Lock.h"

namespace {

// Milliseconds: long enough for a waiting thread to have taken a lock it could take; short enough for the suite.
const DWORD kSettle = 300;
const DWORD kPatience = 5000;

// Takes the lock on its own thread and holds it until Release.
class Holder {
public:
    Holder(CZelLockBase& lock, bool shared)
        : thread([this, &lock, shared] {
              lock.Lock(shared);
              held.Set();
              released.WaitMs(INFINITE);
              lock.Unlock();
          }) {}
    ~Holder() {
        Release();
        thread.Join();
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool HeldWithin(DWORD milliseconds) const { return held.WaitMs(milliseconds); }
    void Release() { released.Set(); }

private:
    TestSignal held;
    TestSignal released;
    TestThread thread; // last: its body uses the signals above
};

// Holders of one test: all are released before any is joined, so that a failed check never leaves a thread
// waiting for a hold that is not released.
class Holders {
public:
    Holders() = default;
    ~Holders() {
        for (auto& holder : holders) {
            holder->Release();
        }
    }
    Holders(const Holders&) = delete;
    Holders& operator=(const Holders&) = delete;

    Holder& Take(CZelLockBase& lock, bool shared) {
        holders.push_back(std::make_unique<Holder>(lock, shared));
        return *holders.back();
    }

private:
    std::vector<std::unique_ptr<Holder>> holders;
};

} // namespace

TEST(SRWLock, SharedHoldsCoexistAndAnExclusiveHoldWaitsForAll) {
    CZelSRWLock lock;
    ASSERT_TRUE(lock.IsAvailable());
    Holders holders;

    Holder& first = holders.Take(lock, true);
    ASSERT_TRUE(first.HeldWithin(kPatience));
    Holder& second = holders.Take(lock, true);
    ASSERT_TRUE(second.HeldWithin(kPatience)) << "a shared hold must not wait for another shared hold";

    Holder& writer = holders.Take(lock, false);
    EXPECT_FALSE(writer.HeldWithin(kSettle)) << "exclusive hold granted beside two shared holds";
    first.Release();
    EXPECT_FALSE(writer.HeldWithin(kSettle)) << "exclusive hold granted beside one shared hold";
    second.Release();
    ASSERT_TRUE(writer.HeldWithin(kPatience)) << "shared Unlock did not release the shared hold";

    Holder& reader = holders.Take(lock, true);
    EXPECT_FALSE(reader.HeldWithin(kSettle)) << "shared hold granted beside an exclusive hold";
    writer.Release();
    EXPECT_TRUE(reader.HeldWithin(kPatience)) << "exclusive Unlock did not release the exclusive hold";
}

// Every variant excludes a second holder when the first asked for an exclusive hold; the critical section also
// when both asked for a shared one.
TEST(ZelLock, HoldsExcludeEachOther) {
    struct Row {
        const char* name;
        bool srw;
        bool firstShared;
        bool secondShared;
    };
    const Row rows[] = {
        {"srw exclusive/exclusive", true, false, false},       {"srw exclusive/shared", true, false, true},
        {"srw shared/exclusive", true, true, false},           {"critical section exclusive", false, false, false},
        {"critical section shared/shared", false, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<CZelLockBase> lock;
        if (row.srw) {
            lock = std::make_unique<CZelSRWLock>();
        } else {
            lock = std::make_unique<CZelCriticalSection>(4000);
        }
        Holders holders;
        Holder& first = holders.Take(*lock, row.firstShared);
        ASSERT_TRUE(first.HeldWithin(kPatience));
        Holder& second = holders.Take(*lock, row.secondShared);
        EXPECT_FALSE(second.HeldWithin(kSettle));
        first.Release();
        EXPECT_TRUE(second.HeldWithin(kPatience));
    }
}

TEST(ZelLock, CriticalSectionWithoutSpinCountWorks) {
    CZelCriticalSection lock(0);
    lock.Lock(false);
    lock.Unlock();
    Holder other(lock, false);
    EXPECT_TRUE(other.HeldWithin(kPatience));
}

// The choice follows the Windows version the process sees. The end-to-end suite runs this test in prefixes that
// report XP and Windows 7/10 and names the expected variant in ZEL_EXPECT_LOCK ("critical-section" or "srw").
TEST(LockChoice, FollowsReportedWindowsVersion) {
    const char* expected = std::getenv("ZEL_EXPECT_LOCK");
    const bool wantSrw = expected ? std::string(expected) == "srw" : IsVersion6OrLater();
    if (expected) {
        EXPECT_EQ(IsVersion6OrLater(), wantSrw);
    }

    CZelLock lock;
    const CZelLockBase& impl = lock.Implementation();
    if (wantSrw) {
        const auto* srw = dynamic_cast<const CZelSRWLock*>(&impl);
        ASSERT_NE(srw, nullptr) << "expected the slim reader/writer lock";
        EXPECT_TRUE(srw->IsAvailable());
    } else {
        const auto* section = dynamic_cast<const CZelCriticalSection*>(&impl);
        ASSERT_NE(section, nullptr) << "expected the critical section";
        EXPECT_EQ(section->SpinCount(), 4000u);
    }
    lock.Lock(false);
    lock.Unlock();
}
