#include <windows.h>
#include <dbghelp.h>
#include <shlobj.h>

#include "crashcatch/DumpFolder.h"
#include "utility/ScopedHandle.h"

using utility::ScopedHandle;

namespace {

constexpr wchar_t kLogSubfolder[] = L"\\ZelWallPaper\\WallPaper\\log\\";
constexpr wchar_t kDbgHelp[] = L"\\dbghelp.dll";
constexpr SIZE_T kWriterStackSize = 256 * 1024;
// How long a crashed thread waits, counted from its crash: for the writer thread to take the crash over, and for
// the report to be done. The crashed thread is usually the one of the topmost full-screen window, so the screen
// stays frozen meanwhile. A report takes well under a second on Windows but up to 55 s under Wine on a loaded
// two-core machine, whose dbghelp is that much slower; the report bound leaves room above that, and is reached
// only when the writer hangs.
constexpr DWORD kPickUpBoundMs = 5000;
constexpr DWORD kReportBoundMs = 90000;
// What a report needs of the writing thread's stack, dbghelp's share included (the writer thread has four times that).
constexpr ULONG_PTR kReportStackBytes = 64 * 1024;
// Folder ids are CSIDL values; flag bits such as CSIDL_FLAG_CREATE are refused, nothing is ever created.
constexpr DWORD kFolderIdMask = 0xFF;

using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                          PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);

struct Crash {
    EXCEPTION_POINTERS* pException;
    DWORD dwThreadId;
    DWORD dwTick;
};

// Who writes the report of the one crash a process reports. The crashed thread owns kIdle and kRequested; from
// kRequested either the writer takes the crash (kWriting) or the crashed thread takes it back (kTakenBack), by
// compare-and-swap, so exactly one of them ever writes.
enum HandOverState : LONG {
    kIdle,      // no crash yet
    kRequested, // the crashed thread offers its crash to the writer thread
    kWriting,   // the writer thread took it: it alone writes the report
    kTakenBack, // the writer thread was gone or did not take it in time: the crashed thread alone writes
};

// The log folder with a trailing '\', resolved by CCInit so that the crash path makes no shell call.
wchar_t g_szLogFolder[MAX_PATH];
LPTOP_LEVEL_EXCEPTION_FILTER g_pfnPreviousFilter;
LONG volatile g_nReporting;
// Static, not on the faulting thread's stack: a writer that outlives its wait must still find it.
Crash g_crash;
// Prepared by CCInit and kept until the process ends: dbghelp's writer, and the writer thread with the events
// through which a crashing thread hands its crash over (request) and learns that the report is done.
HMODULE g_hDbgHelp;
MiniDumpWriteDumpFn g_pfnWriteDump;
HANDLE g_hWriterThread;
DWORD g_dwWriterThreadId;
HANDLE g_hRequestEvent;
HANDLE g_hDoneEvent;
LONG volatile g_nHandOver = kIdle;
// The thread whose crash the writer reports, opened before the crash is offered to the writer.
HANDLE g_hCrashedThread;

// The system folder's copy only: a dbghelp.dll planted beside the saver must never be loaded.
HMODULE LoadSystemDbgHelp() {
    wchar_t path[MAX_PATH];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length + lstrlenW(kDbgHelp) >= MAX_PATH) {
        return nullptr;
    }
    lstrcatW(path, kDbgHelp);
    // Its own imports are then looked for in the system folder first, not in the program's.
    return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void WriteReport(const Crash& crash) {
    const DWORD attributes = GetFileAttributesW(g_szLogFolder);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return;
    }
    wchar_t path[MAX_PATH];
    ScopedHandle file(crashcatch::CreateReportFile(g_szLogFolder, path));
    if (!file.valid()) {
        return;
    }
    MINIDUMP_EXCEPTION_INFORMATION exception = {crash.dwThreadId, crash.pException, FALSE};
    const BOOL written = g_pfnWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file.get(), MiniDumpNormal,
                                        &exception, nullptr, nullptr);
    file.reset();
    if (!written) {
        DeleteFileW(path);
    }
    crashcatch::PruneReports(g_szLogFolder);
}

// Whether the calling thread has kReportStackBytes of stack left below this frame. The stack's reservation begins
// at the allocation base of the region this frame lies in.
bool HasStackForReport() {
    MEMORY_BASIC_INFORMATION stack;
    if (VirtualQuery(&stack, &stack, sizeof(stack)) == 0) {
        return false;
    }
    return reinterpret_cast<ULONG_PTR>(&stack) - reinterpret_cast<ULONG_PTR>(stack.AllocationBase) >= kReportStackBytes;
}

// Waits from CCInit on for the one crash, then writes its report from a stack and a state of its own.
DWORD WINAPI WriterThread(void*) {
    if (WaitForSingleObject(g_hRequestEvent, INFINITE) == WAIT_OBJECT_0 &&
        InterlockedCompareExchange(&g_nHandOver, kWriting, kRequested) == kRequested) {
        WriteReport(g_crash);
        SetEvent(g_hDoneEvent);
    }
    // The crashed thread now ends the process. A writer that ends at that very moment can make Wine kill the
    // process instead of letting it exit with the guard's code, so it waits for the crashed thread to be gone;
    // where only that thread is torn down (a stack overflow under Wine), the process still ends after it.
    if (g_hCrashedThread != nullptr) {
        WaitForSingleObject(g_hCrashedThread, INFINITE);
    }
    return 0;
}

// Waits for the report until kReportBoundMs after the crash.
void WaitForReport() {
    const DWORD elapsed = GetTickCount() - g_crash.dwTick;
    WaitForSingleObject(g_hDoneEvent, elapsed < kReportBoundMs ? kReportBoundMs - elapsed : 0);
}

// Offers g_crash to the writer thread. True when the writer took it (kWriting), false when the crash is the
// crashed thread's again (kTakenBack): the writer had ended, or did not take it within kPickUpBoundMs.
bool HandOverToWriter() {
    if (WaitForSingleObject(g_hWriterThread, 0) != WAIT_TIMEOUT) {
        InterlockedExchange(&g_nHandOver, kTakenBack);
        return false;
    }
    g_hCrashedThread = OpenThread(SYNCHRONIZE, FALSE, g_crash.dwThreadId);
    InterlockedExchange(&g_nHandOver, kRequested);
    SetEvent(g_hRequestEvent);
    if (WaitForSingleObject(g_hDoneEvent, kPickUpBoundMs) == WAIT_OBJECT_0) {
        return true;
    }
    return InterlockedCompareExchange(&g_nHandOver, kTakenBack, kRequested) != kRequested;
}

// The thread that writes the report, once one does.
DWORD WritingThreadId() {
    switch (g_nHandOver) {
        case kWriting:
            return g_dwWriterThreadId;
        case kTakenBack:
            return g_crash.dwThreadId;
        default:
            return 0;
    }
}

// Called by the system's UnhandledExceptionFilter, which the saver's own exception guard consults; answering
// "continue search" leaves the verdict, and so the end of the run, to the system and the guard.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
    // One report per process: a fault while reporting, or a second faulting thread, must not start another.
    if (InterlockedExchange(&g_nReporting, 1) == 0) {
        g_crash = {exception, GetCurrentThreadId(), GetTickCount()};
        if (HandOverToWriter()) {
            // A writer that does not finish in time may wait for a lock the crashed thread holds. Nobody else
            // writes then: dbghelp's functions must not run on two threads at once.
            WaitForReport();
        } else {
            // A thread at the end of its stack has too little left for a report: after a stack overflow, or a
            // fault there that reaches it with another code (under QEMU's user-mode emulation every page fault of a
            // 32-bit program arrives as an illegal instruction). A thread made now could start only with the loader
            // lock, which the crashed thread may hold: that crash gets no report.
            if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW && HasStackForReport()) {
                WriteReport(g_crash);
            }
            SetEvent(g_hDoneEvent);
        }
    } else if (WritingThreadId() != GetCurrentThreadId()) {
        // A further fault, of another thread or of the crashed one again, must not end the process before the
        // report is written, nor keep it past the crashed thread's own bound.
        WaitForReport();
    }
    return g_pfnPreviousFilter != nullptr ? g_pfnPreviousFilter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

void ReleaseWriter() {
    if (g_hRequestEvent != nullptr) {
        CloseHandle(g_hRequestEvent);
        g_hRequestEvent = nullptr;
    }
    if (g_hDoneEvent != nullptr) {
        CloseHandle(g_hDoneEvent);
        g_hDoneEvent = nullptr;
    }
    if (g_hDbgHelp != nullptr) {
        FreeLibrary(g_hDbgHelp);
        g_hDbgHelp = nullptr;
    }
    g_pfnWriteDump = nullptr;
}

// Everything the crash path needs, made once and kept: dbghelp's writer, the two events and the writer thread.
// Loading dbghelp, like starting a thread, needs the loader lock, which a crashed thread may hold, so nothing of
// it is left for crash time: without all of it no filter is installed. False when something could not be made;
// then nothing is kept.
bool PrepareWriter() {
    if (g_hWriterThread != nullptr) {
        return true;
    }
    g_hDbgHelp = LoadSystemDbgHelp();
    if (g_hDbgHelp != nullptr) {
        g_pfnWriteDump = reinterpret_cast<MiniDumpWriteDumpFn>(
            reinterpret_cast<void*>(GetProcAddress(g_hDbgHelp, "MiniDumpWriteDump")));
    }
    g_hRequestEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_hDoneEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_pfnWriteDump != nullptr && g_hRequestEvent != nullptr && g_hDoneEvent != nullptr) {
        g_hWriterThread = CreateThread(nullptr, kWriterStackSize, WriterThread, nullptr,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, &g_dwWriterThreadId);
    }
    if (g_hWriterThread == nullptr) {
        ReleaseWriter();
        return false;
    }
    return true;
}

} // namespace

// folderId: the shell folder (CSIDL) under which "ZelWallPaper\WallPaper\log" receives the reports; the other
// three are reserved and must be 0. Returns true once the crash filter is installed; false, with nothing
// installed, when the reports could not be written (dbghelp.dll missing from the system folder among others).
extern "C" bool WINAPI CCInit(DWORD folderId, DWORD reserved1, DWORD reserved2, DWORD reserved3) {
    if (reserved1 != 0 || reserved2 != 0 || reserved3 != 0 || (folderId & ~kFolderIdMask) != 0) {
        return false;
    }
    wchar_t folder[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, static_cast<int>(folderId), nullptr, SHGFP_TYPE_CURRENT, folder)) ||
        lstrlenW(folder) + lstrlenW(kLogSubfolder) >= MAX_PATH) {
        return false;
    }
    if (!PrepareWriter()) {
        return false;
    }
    lstrcpyW(g_szLogFolder, folder);
    lstrcatW(g_szLogFolder, kLogSubfolder);
    const LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(ReportCrash);
    // A second call must not make the filter chain to itself.
    if (previous != ReportCrash) {
        g_pfnPreviousFilter = previous;
    }
    return true;
}
