// Test helper: loads the crash library and calls its entry point, then crashes itself.
//   ccinit [parent] DLL CALL... CRASH
//     parent runs the rest as a child process that shares this one's standard handles, and prints exit=0x<code>,
//            the child's exit code as a Windows parent reads it; Wine hands Linux only the low byte of it, and 0 for
//            a process that another one ended
//     CALL   four numbers "a,b,c,d": one CCInit(a, b, c, d) each, in order; prints result=<0|1> per call
//     CRASH  access (jump to an unmapped address), overflow (endless recursion) or none (exit 0), optionally
//            followed by steps taken first, in order, each after a '-':
//            ready       handles messages, as a window would, until the library's writer process (this
//                        process's child) has loaded dbghelp, and waits a second more, so that it is ready for a
//                        crash; without it the writer is still held when the crash comes
//            killed      the writer process is ended
//            suspended   the writer process's threads are suspended
//            late        the writer process's threads are suspended, and let go again once the ready bound has
//                        passed since the first fault: a writer that gets ready late
//            heapheld    another thread locks the process heap and never lets it go (a thread that died inside
//                        the allocator); this thread holds neither lock
//            loaderheld  another thread takes the loader lock and never lets it go
//            stdin       prints waiting=1 and waits for a line on its input, handling no messages meanwhile
//            twice       a second thread faults at the same moment
//            guarded     the crash comes inside the saver's exception guard; once the guard lets this thread go on,
//                        it prints guarded=1, overwrites the stack below it and stays, as a thread whose end is
//                        stuck would
//            later       a second thread faults a second after this one, while the report is written
// Prints, each on a line of its own: started=<this thread's id> before anything else (this thread is the one that
// crashes); result=<0|1> per call; writer=<process id> of the writer it found; stopped=<id> per writer thread it
// suspended; second=<id> of the second faulting thread; received=<code> with the first fault's exception code as
// this process received it.
// Without the guarded step, a crash goes straight to the system's unhandled-exception path.
#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>

#include "crashcatch/CrashCatch.h"
#include "host/ExceptionGuard.h"
#include "utility/Owner.h"
#include "utility/ProcAddress.h"

using utility::UniqueFileHandle;
using utility::UniqueHandle;

namespace {

using LdrLockLoaderLockFn = NTSTATUS(NTAPI*)(ULONG, ULONG*, ULONG_PTR*);

// Past the library's ready bound, and then some.
constexpr DWORD kLateWriterMs = 25000;

volatile DWORD_PTR g_badAddress = 0x1230;
volatile int g_depth = 1;
LONG volatile g_faultSeen;
// Set when the first fault reaches this process; a "later" second thread faults a second after it.
HANDLE g_firstFault;
// Releases a "twice" second thread together with this one.
HANDLE g_go;
// Whether the crash comes inside the saver's exception guard.
bool g_guarded;

// Writes "key=value" with one system call and no run-time lock: it also runs on an overflowed stack and beside
// locks held anywhere.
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

// First in line for every exception: the code of the process's first fault (severity "error"), before the
// library or the system sees it.
LONG CALLBACK RecordFault(EXCEPTION_POINTERS* info) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    if ((code & 0xC0000000) == 0xC0000000 && InterlockedExchange(&g_faultSeen, 1) == 0) {
        Emit("received", code, true);
        SetEvent(g_firstFault);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

__attribute__((noinline)) int Recurse(int depth) {
    volatile char page[4096];
    page[0] = static_cast<char>(depth);
    return depth > 0 ? Recurse(depth + g_depth) + page[0] : 0;
}

void Fault() {
    reinterpret_cast<void (*)()>(g_badAddress)();
}

int FaultGuarded(void*) {
    Fault();
    return 0;
}

// Fills the stack below the caller, where the system kept the crash's record and context, with a pattern.
__attribute__((noinline)) void OverwriteStackBelow() {
    volatile unsigned char below[64 * 1024];
    for (size_t i = 0; i < sizeof(below); ++i) {
        below[i] = 0x5A;
    }
}

DWORD WINAPI SecondFault(void* later) {
    WaitForSingleObject(later != nullptr ? g_firstFault : g_go, INFINITE);
    if (later != nullptr) {
        Sleep(1000);
    }
    Fault();
    return 0;
}

ULONGLONG CreationTime(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return 0;
    }
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The running process this one started: the library's writer. 0 when there is none. A process made before this
// one is another's that had this process id before, whose child may still be listed.
DWORD FindWriter() {
    const ULONGLONG self = CreationTime(GetCurrentProcess());
    const UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = snapshot && Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ParentProcessID != GetCurrentProcessId()) {
            continue;
        }
        const UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, entry.th32ProcessID));
        DWORD code = 0;
        if (process && GetExitCodeProcess(process.get(), &code) && code == STILL_ACTIVE &&
            CreationTime(process.get()) >= self) {
            return entry.th32ProcessID;
        }
    }
    return 0;
}

// The library makes its writer from a thread of its own and puts it in its job last: the writer once it is in its
// job, or whatever was found when none came within 20 s.
DWORD WaitForWriter() {
    for (int i = 0; i < 2000; ++i) {
        const DWORD writer = FindWriter();
        const UniqueHandle process(writer != 0 ? OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, writer) : nullptr);
        BOOL inJob = FALSE;
        if (process && IsProcessInJob(process.get(), nullptr, &inJob) && inJob) {
            return writer;
        }
        Sleep(10);
    }
    return FindWriter();
}

bool HasLoaded(HANDLE process, const wchar_t* name) {
    HMODULE modules[256];
    DWORD needed = 0;
    if (!EnumProcessModules(process, modules, sizeof(modules), &needed)) {
        return false;
    }
    for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 256; ++i) {
        wchar_t base[MAX_PATH];
        if (GetModuleBaseNameW(process, modules[i], base, MAX_PATH) != 0 && lstrcmpiW(base, name) == 0) {
            return true;
        }
    }
    return false;
}

// Handles this thread's messages for a while, as a window's message loop would: the library lets its writer run
// from a timer message.
void PumpMessages(DWORD milliseconds) {
    const DWORD start = GetTickCount();
    do {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
        Sleep(10);
    } while (GetTickCount() - start < milliseconds);
}

// Waits until the writer has loaded dbghelp, which it does right before it says it is ready.
bool WaitUntilReady(DWORD writer) {
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, writer));
    for (int i = 0; process && i < 2400; ++i) {
        if (HasLoaded(process.get(), L"dbghelp.dll")) {
            Sleep(1000);
            return true;
        }
        PumpMessages(50);
    }
    return false;
}

bool KillWriter(DWORD writer) {
    const UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, writer));
    return process && TerminateProcess(process.get(), 0) &&
           WaitForSingleObject(process.get(), INFINITE) == WAIT_OBJECT_0;
}

// The writer's threads suspended by SuspendWriter, for a late writer to be let go.
HANDLE g_stoppedThreads[16];
int g_stoppedCount;

bool SuspendWriter(DWORD writer) {
    const UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = snapshot && Thread32First(snapshot.get(), &entry); more && g_stoppedCount < 16;
         more = Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID != writer) {
            continue;
        }
        UniqueHandle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID));
        if (thread && SuspendThread(thread.get()) != static_cast<DWORD>(-1)) {
            Emit("stopped", entry.th32ThreadID);
            g_stoppedThreads[g_stoppedCount++] = thread.release();
        }
    }
    return g_stoppedCount > 0;
}

DWORD WINAPI ResumeWriterLate(void*) {
    WaitForSingleObject(g_firstFault, INFINITE);
    Sleep(kLateWriterMs);
    for (int i = 0; i < g_stoppedCount; ++i) {
        ResumeThread(g_stoppedThreads[i]);
    }
    Emit("resumed", static_cast<DWORD>(g_stoppedCount));
    return 0;
}

bool MakeWriterLate(DWORD writer) {
    if (writer == 0 || !SuspendWriter(writer)) {
        return false;
    }
    const UniqueHandle thread(CreateThread(nullptr, 0, ResumeWriterLate, nullptr, 0, nullptr));
    return thread.valid();
}

// Runs this program again with the command line's tail after "parent", sharing the standard handles; prints the
// child's exit code.
int RunAsParent() {
    wchar_t program[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    const wchar_t* line = wcsstr(GetCommandLineW(), L" parent ");
    if (length == 0 || length >= MAX_PATH || line == nullptr) {
        return 2;
    }
    wchar_t commandLine[4096] = L"ccinit";
    if (lstrlenW(line) + 8 >= 4096) {
        return 2;
    }
    lstrcatW(commandLine, line + lstrlenW(L" parent"));
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(program, commandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
        return 2;
    }
    const UniqueHandle process(started.hProcess);
    const UniqueHandle thread(started.hThread);
    DWORD code = 0;
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.get(), &code)) {
        return 2;
    }
    Emit("exit", code, true);
    return 0;
}

DWORD WINAPI HoldHeap(void* taken) {
    const bool locked = HeapLock(GetProcessHeap()) != FALSE;
    SetEvent(taken);
    Sleep(INFINITE);
    return locked ? 0 : 1;
}

DWORD WINAPI HoldLoader(void* taken) {
    const auto lock = utility::ProcAddress<LdrLockLoaderLockFn>(GetModuleHandleW(L"ntdll.dll"), "LdrLockLoaderLock");
    ULONG state = 0;
    ULONG_PTR cookie = 0;
    const bool locked = lock != nullptr && lock(0, &state, &cookie) == 0;
    SetEvent(taken);
    Sleep(INFINITE);
    return locked ? 0 : 1;
}

// Starts a thread that takes a lock and keeps it for good; true once it holds it.
bool HoldLock(LPTHREAD_START_ROUTINE hold) {
    const UniqueHandle taken(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const UniqueHandle thread(taken ? CreateThread(nullptr, 0, hold, taken.get(), 0, nullptr) : nullptr);
    if (!thread) {
        return false;
    }
    HANDLE waits[] = {taken.get(), thread.get()};
    return WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0;
}

// Takes one step before the crash; false when it could not be taken.
bool Prepare(const char* step, DWORD writer) {
    if (strcmp(step, "ready") == 0) {
        return writer != 0 && WaitUntilReady(writer);
    }
    if (strcmp(step, "killed") == 0) {
        return writer != 0 && KillWriter(writer);
    }
    if (strcmp(step, "suspended") == 0) {
        return writer != 0 && SuspendWriter(writer);
    }
    if (strcmp(step, "late") == 0) {
        return MakeWriterLate(writer);
    }
    if (strcmp(step, "heapheld") == 0 || strcmp(step, "loaderheld") == 0) {
        return HoldLock(strcmp(step, "heapheld") == 0 ? HoldHeap : HoldLoader);
    }
    if (strcmp(step, "stdin") == 0) {
        Emit("waiting", 1);
        char c = 0;
        DWORD read = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &read, nullptr) && read == 1 && c != '\n') {
        }
        return true;
    }
    if (strcmp(step, "guarded") == 0) {
        g_guarded = true;
        return true;
    }
    if (strcmp(step, "twice") == 0 || strcmp(step, "later") == 0) {
        DWORD id = 0;
        HANDLE thread =
            CreateThread(nullptr, 0, SecondFault, strcmp(step, "later") == 0 ? g_firstFault : nullptr, 0, &id);
        if (thread == nullptr) {
            return false;
        }
        CloseHandle(thread);
        Emit("second", id);
        Sleep(200); // the thread is waiting for its signal by then
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "parent") == 0) {
        return RunAsParent();
    }
    Emit("started", GetCurrentThreadId());
    if (argc < 3) {
        return 2;
    }
    g_firstFault = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HMODULE library = LoadLibraryA(argv[1]);
    const auto init =
        library != nullptr ? utility::ProcAddress<crashcatch::CCInitFn>(library, crashcatch::kInitName) : nullptr;
    if (init == nullptr || g_firstFault == nullptr || g_go == nullptr) {
        printf("error=no CCInit\n");
        return 2;
    }
    bool installed = false;
    for (int i = 2; i < argc - 1; ++i) {
        DWORD a[4] = {};
        if (sscanf(argv[i], "%lu,%lu,%lu,%lu", &a[0], &a[1], &a[2], &a[3]) != 4) {
            return 2;
        }
        const bool result = init(a[0], a[1], a[2], a[3]);
        installed = installed || result;
        Emit("result", result ? 1 : 0);
    }
    const DWORD writer = installed ? WaitForWriter() : FindWriter();
    if (writer != 0) {
        Emit("writer", writer);
    }
    char crash[64] = {};
    lstrcpynA(crash, argv[argc - 1], sizeof(crash));
    char* steps = strchr(crash, '-');
    if (steps != nullptr) {
        *steps++ = '\0';
    }
    AddVectoredExceptionHandler(1, RecordFault);
    while (steps != nullptr) {
        char* next = strchr(steps, '-');
        if (next != nullptr) {
            *next++ = '\0';
        }
        if (!Prepare(steps, writer)) {
            printf("error=%s\n", steps);
            return 2;
        }
        steps = next;
    }
    SetEvent(g_go);
    if (strcmp(crash, "access") == 0 && g_guarded) {
        int result = 0;
        if (!RunGuarded(FaultGuarded, nullptr, &result)) {
            Emit("guarded", 1);
            OverwriteStackBelow();
            Sleep(INFINITE);
        }
    } else if (strcmp(crash, "access") == 0) {
        Fault();
    } else if (strcmp(crash, "overflow") == 0) {
        printf("%d\n", Recurse(g_depth));
    }
    return 0;
}
