// Test helpers' one verdict on whether a window of another process still answers: a send (or any errand of steps)
// is waited for as long as the window's thread works, and judged by what that thread does, never by a fixed
// time-out, which would judge the machine's load instead.
#pragma once

#include <windows.h>

#include <cstdio>

#include "utility/Owner.h"

namespace answering {

// How long the window's thread may use no processor time at all while an answer is due before it counts as no
// longer handling messages. A thread that handles them, however loaded the machine, is given time within this.
inline constexpr DWORD kStallMs = 30000;
inline constexpr DWORD kLookMs = 500;
// How much processor time the window's thread may use while the errand completes no step before it counts as
// caught in a loop (a parser that never ends, a paint that never validates): one step is one message handled, far
// less than this however slow the machine, and a load that only delays the thread does not use up its time.
inline constexpr ULONGLONG kSpinTime = 60ULL * 10000000; // FILETIME units of 100 ns
// How long by the wall clock the window's thread may use processor time at every look while the errand completes
// no step before it counts as caught in a loop as well: on a loaded machine a looping thread gets only a share of
// a processor, and kSpinTime alone would then take ever longer to tell.
inline constexpr DWORD kBusyMs = 120000;

// The processor time a thread has used so far; false when it cannot be read.
inline bool ThreadCpuTime(HANDLE thread, ULONGLONG& time) {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user))
        return false;
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    time = ticks(kernel) + ticks(user);
    return true;
}

// Work done on a thread of its own, with a count of its steps that the waiting thread watches.
struct Errand {
    bool (*work)(Errand&);
    HWND window;
    WPARAM wParam;
    UINT message;
    LPARAM lParam;
    int count;
    DWORD_PTR result;
    volatile LONG steps;
};

inline DWORD WINAPI RunErrand(void* data) {
    Errand& errand = *static_cast<Errand*>(data);
    return errand.work(errand) ? 1 : 0;
}

// Runs the errand and waits for it as long as the window's thread goes on working: on a loaded machine a window
// may take long to answer, and SMTO_ABORTIFHUNG's verdict (no message taken for 5 s) or any fixed deadline
// judges the machine's load, not the window. The errand fails (stalled=1, with why=) when the window's thread
// - stopped handling messages (blocked in a wait, or gone: it uses no processor time): neither a step nor any
//   processor time for kStallMs (why=idle);
// - is caught in a loop: kSpinTime of processor time used since the last step, or processor time used at every
//   look for kBusyMs since it (why=spinning);
// - cannot be watched: its processor time cannot be read, which would leave only a fixed deadline (why=unreadable).
inline bool WhileAnswering(Errand& errand) {
    const DWORD threadId = GetWindowThreadProcessId(errand.window, nullptr);
    if (threadId == 0)
        return false;
    utility::UniqueHandle windowThread(OpenThread(THREAD_QUERY_INFORMATION, FALSE, threadId));
    const auto stalled = [](const char* why) {
        printf("stalled=1\nwhy=%s\n", why);
        return false;
    };
    ULONGLONG cpu = 0;
    if (!windowThread.valid() || !ThreadCpuTime(windowThread.get(), cpu))
        return stalled("unreadable");
    utility::UniqueHandle worker(CreateThread(nullptr, 0, RunErrand, &errand, 0, nullptr));
    if (!worker.valid())
        return false;
    ULONGLONG cpuAtStep = cpu;
    LONG steps = errand.steps;
    DWORD quiet = 0;
    DWORD busy = 0;
    while (WaitForSingleObject(worker.get(), kLookMs) == WAIT_TIMEOUT) {
        ULONGLONG nowCpu = 0;
        if (!ThreadCpuTime(windowThread.get(), nowCpu))
            return stalled("unreadable");
        const LONG nowSteps = errand.steps;
        quiet = nowCpu != cpu || nowSteps != steps ? 0 : quiet + kLookMs;
        busy = nowCpu == cpu || nowSteps != steps ? 0 : busy + kLookMs;
        if (nowSteps != steps)
            cpuAtStep = nowCpu;
        cpu = nowCpu;
        steps = nowSteps;
        if (quiet >= kStallMs)
            return stalled("idle");
        if (cpu - cpuAtStep >= kSpinTime || busy >= kBusyMs)
            return stalled("spinning");
    }
    DWORD code = 0;
    return GetExitCodeThread(worker.get(), &code) && code == 1;
}

inline bool SendOne(Errand& errand) {
    return SendMessageTimeoutA(errand.window, errand.message, errand.wParam, errand.lParam, SMTO_NORMAL, INFINITE,
                               &errand.result) != 0;
}

// Sends the message and waits for the answer as WhileAnswering judges; false when the window did not answer.
inline bool Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR& result) {
    Errand errand = {SendOne, window, wParam, message, lParam, 1, 0, 0};
    if (!WhileAnswering(errand))
        return false;
    result = errand.result;
    return true;
}

} // namespace answering
