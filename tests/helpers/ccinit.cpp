// Test helper: loads the crash library and calls its entry point, then crashes itself.
//   ccinit DLL CALL... CRASH
//     CALL   four numbers "a,b,c,d": one CCInit(a, b, c, d) each, in order; prints result=<0|1> per call
//     CRASH  access (jump to an unmapped address), overflow (endless recursion) or none (exit 0), optionally with
//            a suffix saying what is done to the library first:
//            -killed     its own threads are ended
//            -suspended  its own threads are suspended
//            -blocked    dbghelp's MiniDumpWriteDump is replaced with a stand-in whose first call never returns
// Prints, each on a line of its own: started=<this thread's id> before anything else (this thread is the one that
// crashes); result=<0|1> per call; stopped=<id> per library thread it ended or suspended; entered=<id> per call of
// the stand-in; received=<code> with the first fault's exception code as this process received it.
// With no guard of its own, a crash goes straight to the system's unhandled-exception path.
#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstdio>
#include <cstring>

#include "utility/Owner.h"

using utility::UniqueFileHandle;
using utility::UniqueHandle;

namespace {

using CCInitFn = bool(WINAPI*)(DWORD, DWORD, DWORD, DWORD);
using NtQueryInformationThreadFn = NTSTATUS(NTAPI*)(HANDLE, THREADINFOCLASS, PVOID, ULONG, PULONG);

volatile DWORD_PTR g_badAddress = 0x1230;
volatile int g_depth = 1;
DWORD g_mainThreadId;
LONG volatile g_faultSeen;
LONG volatile g_writeDumpCalls;

// Writes "key=value" with one system call and no run-time lock: it also runs on an overflowed stack and beside
// a thread stopped anywhere.
void Emit(const char* key, DWORD value, bool hex = false) {
    char line[48];
    int n = 0;
    while (*key != '\0' && n < 16) {
        line[n++] = *key++;
    }
    line[n++] = '=';
    char digits[12];
    int count = 0;
    const DWORD base = hex ? 16 : 10;
    do {
        digits[count++] = "0123456789ABCDEF"[value % base];
        value /= base;
    } while (value != 0);
    if (hex) {
        line[n++] = '0';
        line[n++] = 'x';
    }
    while (count > 0) {
        line[n++] = digits[--count];
    }
    line[n++] = '\n';
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, n, &written, nullptr);
}

// First in line for every exception: the code of this thread's first fault (severity "error"), before the
// library or the system sees it.
LONG CALLBACK RecordFault(EXCEPTION_POINTERS* info) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    if ((code & 0xC0000000) == 0xC0000000 && GetCurrentThreadId() == g_mainThreadId &&
        InterlockedExchange(&g_faultSeen, 1) == 0) {
        Emit("received", code, true);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

__attribute__((noinline)) int Recurse(int depth) {
    volatile char page[4096];
    page[0] = static_cast<char>(depth);
    return depth > 0 ? Recurse(depth + g_depth) + page[0] : 0;
}

// Whether thread started in the image of module: the library's own threads.
bool StartedIn(HANDLE thread, HMODULE module) {
    const auto query = reinterpret_cast<NtQueryInformationThreadFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    MODULEINFO image = {};
    void* start = nullptr;
    if (query == nullptr || !GetModuleInformation(GetCurrentProcess(), module, &image, sizeof(image)) ||
        query(thread, static_cast<THREADINFOCLASS>(9), &start, sizeof(start), nullptr) != 0) { // start address
        return false;
    }
    const auto at = reinterpret_cast<ULONG_PTR>(start);
    const auto base = reinterpret_cast<ULONG_PTR>(image.lpBaseOfDll);
    return at >= base && at < base + image.SizeOfImage;
}

// Ends (terminate) or suspends every thread that the library started.
void StopLibraryThreads(HMODULE library, bool terminate) {
    UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot.valid()) {
        return;
    }
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId() || entry.th32ThreadID == GetCurrentThreadId()) {
            continue;
        }
        UniqueHandle thread(
            OpenThread(THREAD_TERMINATE | THREAD_SUSPEND_RESUME | THREAD_QUERY_INFORMATION | SYNCHRONIZE, FALSE,
                       entry.th32ThreadID));
        if (!thread.valid() || !StartedIn(thread.get(), library)) {
            continue;
        }
        if (terminate) {
            if (!TerminateThread(thread.get(), 0) || WaitForSingleObject(thread.get(), INFINITE) != WAIT_OBJECT_0) {
                continue;
            }
        } else if (SuspendThread(thread.get()) == static_cast<DWORD>(-1)) {
            continue;
        }
        Emit("stopped", entry.th32ThreadID);
    }
}

// Stands in for MiniDumpWriteDump (same arguments, the type as a DWORD): the first call, a writer stuck in the
// dump, never returns; any later one writes nothing.
BOOL WINAPI BlockingWriteDump(HANDLE, DWORD, HANDLE, DWORD, void*, void*, void*) {
    Emit("entered", GetCurrentThreadId());
    if (InterlockedIncrement(&g_writeDumpCalls) == 1) {
        Sleep(INFINITE);
    }
    return FALSE;
}

// Makes every call of dbghelp's MiniDumpWriteDump in this process, the library's among them, go to the stand-in.
bool BlockWriteDump() {
    const HMODULE dbghelp = GetModuleHandleW(L"dbghelp.dll");
    void* target = dbghelp != nullptr ? reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")) : nullptr;
    if (target == nullptr) {
        return false;
    }
    const auto to = reinterpret_cast<ULONG_PTR>(&BlockingWriteDump);
#if defined(__x86_64__)
    unsigned char jump[] = {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xE0}; // mov rax, to; jmp rax
    memcpy(jump + 2, &to, sizeof(to));
#else
    unsigned char jump[] = {0xB8, 0, 0, 0, 0, 0xFF, 0xE0}; // mov eax, to; jmp eax
    memcpy(jump + 1, &to, sizeof(to));
#endif
    DWORD protection = 0;
    if (!VirtualProtect(target, sizeof(jump), PAGE_EXECUTE_READWRITE, &protection)) {
        return false;
    }
    memcpy(target, jump, sizeof(jump));
    VirtualProtect(target, sizeof(jump), protection, &protection);
    return FlushInstructionCache(GetCurrentProcess(), target, sizeof(jump)) != FALSE;
}

} // namespace

int main(int argc, char** argv) {
    g_mainThreadId = GetCurrentThreadId();
    Emit("started", g_mainThreadId);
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
        Emit("result", init(a[0], a[1], a[2], a[3]) ? 1 : 0);
    }
    char crash[32] = {};
    lstrcpynA(crash, argv[argc - 1], sizeof(crash));
    char* stop = strchr(crash, '-');
    if (stop != nullptr) {
        *stop++ = '\0';
        if (strcmp(stop, "killed") == 0 || strcmp(stop, "suspended") == 0) {
            StopLibraryThreads(library, strcmp(stop, "killed") == 0);
        } else if (strcmp(stop, "blocked") != 0 || !BlockWriteDump()) {
            return 2;
        }
    }
    AddVectoredExceptionHandler(1, RecordFault);
    if (strcmp(crash, "access") == 0) {
        reinterpret_cast<void (*)()>(g_badAddress)();
    } else if (strcmp(crash, "overflow") == 0) {
        printf("%d\n", Recurse(g_depth));
    }
    return 0;
}
