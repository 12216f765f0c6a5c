#pragma once

// GoogleTest's thread-start notification on Win32 events. The win32 thread model has no std::mutex or
// std::condition_variable, on which GoogleTest builds its own; it takes this one instead (GTEST_HAS_NOTIFICATION_).
#include <windows.h>

namespace testing {
namespace internal {

class Notification {
public:
    Notification() : event(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Notification() { CloseHandle(event); }
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    void Notify() { SetEvent(event); }
    void WaitForNotification() { WaitForSingleObject(event, INFINITE); }

private:
    HANDLE event;
};

} // namespace internal
} // namespace testing
