// Test helper: loads the crash library and calls its entry point, then crashes itself.
//   ccinit DLL CALL... CRASH
//     CALL   four numbers "a,b,c,d": one CCInit(a, b, c, d) each, in order; prints result=<0|1> per call
//     CRASH  access (jump to an unmapped address), overflow (endless recursion) or none (exit 0);
//            access-killed and access-suspended first end or suspend every other thread of the process (the
//            library's own among them), then jump to the unmapped address
// With no guard of its own, a crash goes straight to the system's unhandled-exception path.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utility/ScopedHandle.h"

using utility::ScopedHandle;

namespace {

using CCInitFn = bool(WINAPI*)(DWORD, DWORD, DWORD, DWORD);

volatile DWORD_PTR g_badAddress = 0x1230;
volatile int g_depth = 1;

__attribute__((noinline)) int Recurse(int depth) {
    volatile char page[4096];
    page[0] = static_cast<char>(depth);
    return depth > 0 ? Recurse(depth + g_depth) + page[0] : 0;
}

// Ends (terminate) or suspends every thread of this process but the calling one.
void StopOtherThreads(bool terminate) {
    ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot.valid()) {
        return;
    }
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId() || entry.th32ThreadID == GetCurrentThreadId()) {
            continue;
        }
        ScopedHandle thread(
            OpenThread(THREAD_TERMINATE | THREAD_SUSPEND_RESUME | SYNCHRONIZE, FALSE, entry.th32ThreadID));
        if (!thread.valid()) {
            continue;
        }
        if (terminate) {
            TerminateThread(thread.get(), 0);
            WaitForSingleObject(thread.get(), INFINITE);
        } else {
            SuspendThread(thread.get());
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    HMODULE library = LoadLibraryA(argv[1]);
    const auto init = library != nullptr
                          ? reinterpret_cast<CCInitFn>(reinterpret_cast<void*>(GetProcAddress(library, "CCInit")))
                          : nullptr;
    if (init == nullptr) {
        printf("error=no CCInit\n");
        return 2;
    }
    for (int i = 2; i < argc - 1; ++i) {
        DWORD a[4] = {};
        if (sscanf(argv[i], "%lu,%lu,%lu,%lu", &a[0], &a[1], &a[2], &a[3]) != 4) {
            return 2;
        }
        printf("result=%d\n", init(a[0], a[1], a[2], a[3]) ? 1 : 0);
    }
    fflush(stdout);
    const char* crash = argv[argc - 1];
    if (strcmp(crash, "access-killed") == 0 || strcmp(crash, "access-suspended") == 0) {
        StopOtherThreads(strcmp(crash, "access-killed") == 0);
        crash = "access";
    }
    if (strcmp(crash, "access") == 0) {
        reinterpret_cast<void (*)()>(g_badAddress)();
    } else if (strcmp(crash, "overflow") == 0) {
        printf("%d\n", Recurse(g_depth));
    }
    return 0;
}
