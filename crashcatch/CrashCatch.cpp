#include <windows.h>
#include <dbghelp.h>
#include <shlobj.h>

#include "crashcatch/DumpFolder.h"
#include "utility/Owner.h"
#include "utility/ProcAddress.h"

using utility::UniqueFileHandle;
using utility::UniqueHandle;
using utility::UniqueModule;

// This library's own image, whose path the writer process is started with.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

constexpr wchar_t kLogSubfolder[] = L"\\ZelWallPaper\\WallPaper\\log\\";
constexpr wchar_t kDbgHelp[] = L"\\dbghelp.dll";
constexpr wchar_t kRunDll[] = L"\\rundll32.exe";
// The writer's entry point as rundll32 is told it; rundll32 calls the UTF-16 export, CCWriterW.
constexpr wchar_t kWriterEntry[] = L"CCWriter";
// How long a crashed thread waits, counted from its crash. The crashed thread is usually the one of the topmost
// full-screen window, so the screen stays frozen meanwhile.
// For a writer that has not yet said it is ready: the writer is ready about a second after it runs under Wine,
// and up to 12 s where 32-bit programs run emulated on a loaded machine.
constexpr DWORD kReadyBoundMs = 20000;
// For the report: well under a second on Windows, up to 55 s under Wine on a loaded two-core machine, whose
// dbghelp is that much slower. Reached only when the writer hangs.
constexpr DWORD kReportBoundMs = 90000;
// Folder ids are CSIDL values; flag bits such as CSIDL_FLAG_CREATE are refused, nothing is ever created.
constexpr DWORD kFolderIdMask = 0xFF;
constexpr DWORD kBlockMagic = 0x31434346; // "FCC1"

using MiniDumpWriteDumpFn = decltype(&::MiniDumpWriteDump);

// What the writer process reads out of the saver's memory: once when it starts, and again after the crash. The
// writer is the same library in a process of the same word size, so both agree on the layout. The handles are the
// saver's; the writer duplicates them into its own process.
struct CrashBlock {
    DWORD dwMagic;
    DWORD dwProcessId;
    HANDLE hCrashEvent; // set by the crashed thread once the crash below is filled in
    HANDLE hReadyEvent; // set by the writer once it can write a report
    HANDLE hDoneEvent;  // set by the writer once the report is written or given up
    // The thread that claimed the crash, 0 before; claimed by compare-and-swap so that one thread reports.
    LONG volatile nCrashedThreadId;
    EXCEPTION_POINTERS* pException; // an address in the saver, read by dbghelp in the writer
    wchar_t szLogFolder[MAX_PATH];  // with a trailing '\', resolved by CCInit
};

// The saver's side, made by CCInit and kept until the process ends.
CrashBlock g_block;
HANDLE g_hWriterProcess;
// The writer's only thread, made suspended; see StartWriter. g_nWriterHeld is 1 until it is let run, once.
HANDLE g_hWriterThread;
LONG volatile g_nWriterHeld;
// Owns the writer: when the saver ends, however it ends, the system closes this last handle and ends the writer.
HANDLE g_hWriterJob;
// Set by the crashed thread once it stops waiting, so that further faulting threads wait no longer than it.
HANDLE g_hFinishedEvent;
LPTOP_LEVEL_EXCEPTION_FILTER g_pfnPreviousFilter;

// The system folder's file, path receives it; false when it does not fit.
bool SystemFile(const wchar_t* name, wchar_t (&path)[MAX_PATH]) {
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length + lstrlenW(name) >= MAX_PATH) {
        return false;
    }
    lstrcatW(path, name);
    return true;
}

// Lets the held writer run; a writer that runs already is left as it is, whoever else suspended it.
void ReleaseWriter() {
    if (InterlockedExchange(&g_nWriterHeld, 0) != 0) {
        ResumeThread(g_hWriterThread);
    }
}

// Hands the claimed crash to the writer and waits for its report, each within its bound. The writer's process
// handle ends a wait at once when the writer is gone.
void HandOverCrash() {
    // A crash before the saver's first idle moment finds the writer still held.
    ReleaseWriter();
    HANDLE ready[] = {g_block.hReadyEvent, g_hWriterProcess};
    if (WaitForMultipleObjects(2, ready, FALSE, kReadyBoundMs) != WAIT_OBJECT_0) {
        return;
    }
    SetEvent(g_block.hCrashEvent);
    HANDLE done[] = {g_block.hDoneEvent, g_hWriterProcess};
    WaitForMultipleObjects(2, done, FALSE, kReportBoundMs);
}

// Called by the system's UnhandledExceptionFilter, which the saver's own exception guard consults; answering
// "continue search" leaves the verdict, and so the end of the run, to the system and the guard. It runs on
// whatever is left of a crashed thread, with any lock held: it only records where the crash is and waits on
// kernel objects, and allocates, loads and locks nothing.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
    const LONG self = static_cast<LONG>(GetCurrentThreadId());
    const LONG claimed = InterlockedCompareExchange(&g_block.nCrashedThreadId, self, 0);
    if (claimed == 0) {
        g_block.pException = exception;
        HandOverCrash();
        SetEvent(g_hFinishedEvent);
    } else if (claimed != self) {
        // Another thread's fault, at the same time or while the report is written, waits for that report.
        WaitForSingleObject(g_hFinishedEvent, kReadyBoundMs + kReportBoundMs);
    }
    return g_pfnPreviousFilter != nullptr ? g_pfnPreviousFilter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

wchar_t* Put(wchar_t* out, const wchar_t* text) {
    while (*text != L'\0') {
        *out++ = *text++;
    }
    return out;
}

wchar_t* PutNumber(wchar_t* out, ULONG_PTR value, unsigned base) {
    wchar_t digits[2 * sizeof(value) * 4];
    int count = 0;
    do {
        digits[count++] = L"0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    while (count > 0) {
        *out++ = digits[--count];
    }
    return out;
}

// The first timer message of the thread that called CCInit comes once its queue holds nothing else, after its
// windows' first painting.
void CALLBACK ReleaseWriterOnTimer(HWND, UINT, UINT_PTR timerId, DWORD) {
    KillTimer(nullptr, timerId);
    ReleaseWriter();
}

// Starts the writer: the system's rundll32 (the one of this process's word size, by the system folder's
// redirection on 64-bit Windows) running this library's CCWriterW for this process's block. The writer is made
// suspended and held in a job of its own that ends it with the saver. It is let run once the saver has drawn:
// its start-up would otherwise compete with the saver's and delay the first picture (by some 50 ms on a quiet
// two-core machine under Wine, 200 ms on a loaded one). Where the job cannot take it (a saver already in a job
// that allows none inside it, before Windows 8) it runs at once.
bool StartWriter() {
    wchar_t library[MAX_PATH];
    const DWORD libraryLength = GetModuleFileNameW(reinterpret_cast<HMODULE>(&__ImageBase), library, MAX_PATH);
    wchar_t system[MAX_PATH];
    wchar_t program[MAX_PATH];
    if (libraryLength == 0 || libraryLength >= MAX_PATH || GetSystemDirectoryW(system, MAX_PATH) == 0 ||
        !SystemFile(kRunDll, program)) {
        return false;
    }
    // "rundll32" "library",CCWriter <process id> <block address>
    wchar_t commandLine[2 * MAX_PATH + 64];
    wchar_t* out = commandLine;
    out = Put(Put(Put(out, L"\""), program), L"\" \"");
    out = Put(Put(Put(Put(out, library), L"\","), kWriterEntry), L" ");
    out = PutNumber(Put(PutNumber(out, g_block.dwProcessId, 10), L" "), reinterpret_cast<ULONG_PTR>(&g_block), 16);
    *out = L'\0';
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job && !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
        job.reset();
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started = {};
    // From the system folder, so that the writer keeps no hold on the saver's folder.
    if (!CreateProcessW(program, commandLine, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, system, &startup,
                        &started)) {
        return false;
    }
    g_hWriterProcess = started.hProcess;
    g_hWriterThread = started.hThread;
    g_nWriterHeld = 1;
    if (job && AssignProcessToJobObject(job.get(), g_hWriterProcess)) {
        g_hWriterJob = job.release();
        if (SetTimer(nullptr, 0, USER_TIMER_MINIMUM, ReleaseWriterOnTimer) != 0) {
            return true;
        }
    }
    ReleaseWriter();
    return true;
}

// Everything the crash path needs, made once and kept: the events and the writer process. False, with nothing
// kept, when something could not be made.
bool PrepareWriter() {
    if (g_hWriterProcess != nullptr) {
        return true;
    }
    wchar_t dbghelp[MAX_PATH];
    // The writer loads the system folder's dbghelp.dll; without it no report can be written.
    if (!SystemFile(kDbgHelp, dbghelp) || GetFileAttributesW(dbghelp) == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    g_block.dwMagic = kBlockMagic;
    g_block.dwProcessId = GetCurrentProcessId();
    UniqueHandle crash(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle finished(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!crash || !ready || !done || !finished) {
        return false;
    }
    // In the block before the writer reads it.
    g_block.hCrashEvent = crash.get();
    g_block.hReadyEvent = ready.get();
    g_block.hDoneEvent = done.get();
    if (!StartWriter()) {
        g_block.hCrashEvent = g_block.hReadyEvent = g_block.hDoneEvent = nullptr;
        return false;
    }
    crash.release();
    ready.release();
    done.release();
    g_hFinishedEvent = finished.release();
    return true;
}

// The writer's side ---------------------------------------------------------------------------------------------

// Reads an unsigned number in the given base from text, skipping leading spaces; false when there is none.
bool ReadNumber(const wchar_t*& text, unsigned base, ULONG_PTR& value) {
    while (*text == L' ') {
        ++text;
    }
    value = 0;
    const wchar_t* start = text;
    for (;; ++text) {
        unsigned digit;
        if (*text >= L'0' && *text <= L'9') {
            digit = *text - L'0';
        } else if (base == 16 && *text >= L'a' && *text <= L'f') {
            digit = *text - L'a' + 10;
        } else if (base == 16 && *text >= L'A' && *text <= L'F') {
            digit = *text - L'A' + 10;
        } else {
            break;
        }
        value = value * base + digit;
    }
    return text != start;
}

// The system folder's copy only: a dbghelp.dll planted beside the saver must never be loaded.
UniqueModule LoadSystemDbgHelp() {
    wchar_t path[MAX_PATH];
    // Its own imports are then looked for in the system folder first, not in the program's.
    return UniqueModule(SystemFile(kDbgHelp, path) ? LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                                                   : nullptr);
}

bool ReadBlock(HANDLE saver, ULONG_PTR address, CrashBlock& block) {
    SIZE_T read = 0;
    return ReadProcessMemory(saver, reinterpret_cast<const void*>(address), &block, sizeof(block), &read) &&
           read == sizeof(block);
}

HANDLE DuplicateEvent(HANDLE saver, HANDLE event, DWORD access) {
    HANDLE own = nullptr;
    return DuplicateHandle(saver, event, GetCurrentProcess(), &own, access, FALSE, 0) ? own : nullptr;
}

void WriteReport(MiniDumpWriteDumpFn writeDump, HANDLE saver, const CrashBlock& block) {
    const DWORD attributes = GetFileAttributesW(block.szLogFolder);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return;
    }
    wchar_t path[MAX_PATH];
    UniqueFileHandle file(crashcatch::CreateReportFile(block.szLogFolder, path));
    if (!file) {
        return;
    }
    // The exception pointers are the saver's: dbghelp reads them from there.
    MINIDUMP_EXCEPTION_INFORMATION exception = {static_cast<DWORD>(block.nCrashedThreadId), block.pException, TRUE};
    const BOOL written = writeDump(saver, block.dwProcessId, file.get(), MiniDumpNormal, &exception, nullptr, nullptr);
    file.reset();
    if (!written) {
        DeleteFileW(path);
    }
    crashcatch::PruneReports(block.szLogFolder);
}

} // namespace

// folderId: the shell folder (CSIDL) under which "ZelWallPaper\WallPaper\log" receives the reports; the other
// three are reserved and must be 0. Starts the writer process and returns without waiting for it; the writer runs
// once the calling thread's message loop has handled its waiting messages, or at a crash. Returns true
// once the crash filter is installed; false, with nothing installed, when the reports could not be written
// (dbghelp.dll missing from the system folder among others).
extern "C" bool WINAPI CCInit(DWORD folderId, DWORD reserved1, DWORD reserved2, DWORD reserved3) {
    if (reserved1 != 0 || reserved2 != 0 || reserved3 != 0 || (folderId & ~kFolderIdMask) != 0) {
        return false;
    }
    wchar_t folder[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, static_cast<int>(folderId), nullptr, SHGFP_TYPE_CURRENT, folder)) ||
        lstrlenW(folder) + lstrlenW(kLogSubfolder) >= MAX_PATH) {
        return false;
    }
    // The writer reads the folder only after a crash, so it is in place before the filter is.
    lstrcpyW(g_block.szLogFolder, folder);
    lstrcatW(g_block.szLogFolder, kLogSubfolder);
    if (!PrepareWriter()) {
        return false;
    }
    const LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(ReportCrash);
    // A second call must not make the filter chain to itself.
    if (previous != ReportCrash) {
        g_pfnPreviousFilter = previous;
    }
    return true;
}

// The writer process's entry point, run by rundll32 with "<process id> <block address>" of the saver that started
// it. Waits for that saver's crash and writes its report; returns as soon as the saver ends, however it ends.
extern "C" void CALLBACK CCWriterW(HWND, HINSTANCE, LPWSTR arguments, int) {
    const wchar_t* text = arguments != nullptr ? arguments : L"";
    ULONG_PTR processId = 0;
    ULONG_PTR address = 0;
    if (!ReadNumber(text, 10, processId) || !ReadNumber(text, 16, address)) {
        return;
    }
    const UniqueHandle saver(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE | SYNCHRONIZE,
                                         FALSE, static_cast<DWORD>(processId)));
    CrashBlock block;
    // The magic and the process id guard against a process id already reused when the saver ended at once.
    if (!saver || !ReadBlock(saver.get(), address, block) || block.dwMagic != kBlockMagic ||
        block.dwProcessId != processId) {
        return;
    }
    const UniqueHandle crash(DuplicateEvent(saver.get(), block.hCrashEvent, SYNCHRONIZE));
    const UniqueHandle ready(DuplicateEvent(saver.get(), block.hReadyEvent, EVENT_MODIFY_STATE));
    const UniqueHandle done(DuplicateEvent(saver.get(), block.hDoneEvent, EVENT_MODIFY_STATE));
    const UniqueModule dbghelp = LoadSystemDbgHelp();
    const auto writeDump =
        dbghelp ? utility::ProcAddress<MiniDumpWriteDumpFn>(dbghelp.get(), "MiniDumpWriteDump") : nullptr;
    if (crash && ready && done && writeDump != nullptr && SetEvent(ready.get())) {
        HANDLE waits[] = {saver.get(), crash.get()};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1 &&
            ReadBlock(saver.get(), address, block)) {
            block.szLogFolder[MAX_PATH - 1] = L'\0';
            WriteReport(writeDump, saver.get(), block);
        }
        SetEvent(done.get());
    }
}
