// Test helper: crashes a running saver from outside, with no help from the saver itself.
//   crashsaver [HWND]   HWND: the saver window (default: the first "WindowsScreenSaverClass" window)
// The window's thread is suspended and made to "call" an address that is never mapped, as a wild function
// pointer would: the old instruction pointer is pushed as the return address, so the faulting frame unwinds
// into the thread's real frames and the saver's own exception guard sees the fault. The thread is taken while
// it waits in its message loop (not, say, inside the loader), and a posted message then wakes it. Wine now and
// then drops a context set while the thread waits, so a thread that still answers messages is taken again.
// Prints key=value lines; exit code 0 on success.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "utility/ScopedHandle.h"

using utility::ScopedHandle;

namespace {

// Within the first 64 KiB, which Windows never maps.
constexpr DWORD_PTR kInvalidAddress = 0x1230;
constexpr int kAttempts = 5;
constexpr UINT kAnswerTimeoutMs = 3000;

int Fail(const char* what) {
    printf("error=%s\ncode=%lu\n", what, GetLastError());
    return 1;
}

// Makes the suspended-and-resumed thread "call" kInvalidAddress from where it stands.
bool Hijack(HANDLE process, HANDLE thread) {
    if (SuspendThread(thread) == static_cast<DWORD>(-1)) {
        return false;
    }
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_CONTROL;
    bool hijacked = false;
    if (GetThreadContext(thread, &context)) {
#if defined(__x86_64__)
        DWORD_PTR& ip = context.Rip;
        DWORD_PTR& sp = context.Rsp;
#else
        DWORD& ip = context.Eip;
        DWORD& sp = context.Esp;
#endif
        const DWORD_PTR returnAddress = ip;
        sp -= sizeof(returnAddress);
        if (WriteProcessMemory(process, reinterpret_cast<void*>(sp), &returnAddress, sizeof(returnAddress), nullptr)) {
            ip = kInvalidAddress;
            hijacked = SetThreadContext(thread, &context) != FALSE;
        }
    }
    const DWORD error = GetLastError();
    ResumeThread(thread);
    SetLastError(error);
    return hijacked;
}

bool Answers(HWND window, UINT timeoutMs) {
    DWORD_PTR answer = 0;
    return SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, timeoutMs, &answer) != 0;
}

} // namespace

int main(int argc, char** argv) {
    HWND window = argc > 1 ? reinterpret_cast<HWND>(static_cast<UINT_PTR>(_strtoui64(argv[1], nullptr, 0)))
                           : FindWindowA("WindowsScreenSaverClass", nullptr);
    DWORD pid = 0;
    const DWORD tid = window != nullptr ? GetWindowThreadProcessId(window, &pid) : 0;
    if (tid == 0) {
        return Fail("no saver window");
    }
    ScopedHandle process(
        OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, pid));
    ScopedHandle thread(OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, tid));
    if (process.get() == nullptr || thread.get() == nullptr) {
        return Fail("open");
    }
    WaitForInputIdle(process.get(), 10000);
    if (!Answers(window, 10000)) {
        return Fail("saver not answering");
    }
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (!Hijack(process.get(), thread.get())) {
            return Fail("context");
        }
        PostMessageA(window, WM_NULL, 0, 0);
        // A crashed thread pumps no more messages.
        if (!Answers(window, kAnswerTimeoutMs)) {
            printf("pid=%lu\ntid=%lu\naddress=0x%llx\nattempts=%d\n", pid, tid,
                   static_cast<unsigned long long>(kInvalidAddress), attempt);
            return 0;
        }
    }
    return Fail("the thread keeps running");
}
