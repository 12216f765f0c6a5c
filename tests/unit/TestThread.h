#pragma once

#include <windows.h>

#include <functional>
#include <utility>

#include "utility/Owner.h"

// Runs a function on its own Win32 thread and waits for it on destruction. The toolchain's thread model has no
// std::thread, and the saver itself only ever uses Win32 threads.
class TestThread {
public:
    explicit TestThread(std::function<void()> body)
        : work(std::move(body)), handle(CreateThread(nullptr, 0, &TestThread::Run, this, 0, nullptr)) {}
    ~TestThread() { Join(); }
    TestThread(const TestThread&) = delete;
    TestThread& operator=(const TestThread&) = delete;

    bool Started() const { return handle.valid(); }
    void Join() {
        if (handle.valid()) {
            WaitForSingleObject(handle.get(), INFINITE);
            handle.reset();
        }
    }

private:
    static DWORD WINAPI Run(void* self) {
        static_cast<TestThread*>(self)->work();
        return 0;
    }

    std::function<void()> work;
    utility::UniqueHandle handle;
};

// A manual-reset event: once set, every wait returns at once.
class TestSignal {
public:
    TestSignal() : event(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    void Set() { SetEvent(event.get()); }
    bool WaitMs(DWORD milliseconds) const { return WaitForSingleObject(event.get(), milliseconds) == WAIT_OBJECT_0; }

private:
    utility::UniqueHandle event;
};
