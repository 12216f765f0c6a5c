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
// How long a crashing thread waits for the writer thread to take its crash over, and then to finish the report.
// Wine's dbghelp needs well over ten seconds per dump on a loaded machine.
constexpr DWORD kPickUpTimeoutMs = 5000;
constexpr DWORD kWriterTimeoutMs = 60000;
// Folder ids are CSIDL values; flag bits such as CSIDL_FLAG_CREATE are refused, nothing is ever created.
constexpr DWORD kFolderIdMask = 0xFF;

using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                          PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);

struct Crash {
    EXCEPTION_POINTERS* pException;
    DWORD dwThreadId;
};

// Who writes the report of the one crash a process reports.
enum HandOverState : LONG { kIdle, kRequested, kWriting, kTakenBack };

// The log folder with a trailing '\', resolved by CCInit so that the crash path makes no shell call.
wchar_t g_szLogFolder[MAX_PATH];
LPTOP_LEVEL_EXCEPTION_FILTER g_pfnPreviousFilter;
LONG volatile g_nReporting;
// Static, not on the faulting thread's stack: a writer that outlives its wait must still find it.
Crash g_crash;
// Prepared by CCInit and kept until the process ends: dbghelp's writer, and the writer thread with the events
// through which a crashing thread hands its crash over (request) and learns that the report is done.
MiniDumpWriteDumpFn g_pfnWriteDump;
HANDLE g_hWriterThread;
HANDLE g_hRequestEvent;
HANDLE g_hDoneEvent;
LONG volatile g_nHandOver = kIdle;
// The thread writing the report: the writer, or the crashed thread once it took the crash back.
DWORD volatile g_dwWritingThreadId;
// The thread whose crash the writer reports, opened when it hands the crash over.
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

// Loads dbghelp for good: loading it only after a crash could wait for a loader lock the crashed thread holds.
MiniDumpWriteDumpFn LoadWriteDump() {
    const HMODULE dbghelp = LoadSystemDbgHelp();
    if (dbghelp == nullptr) {
        return nullptr;
    }
    const auto writeDump =
        reinterpret_cast<MiniDumpWriteDumpFn>(reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
    if (writeDump == nullptr) {
        FreeLibrary(dbghelp);
    }
    return writeDump;
}

void WriteReport(const Crash& crash) {
    const DWORD attributes = GetFileAttributesW(g_szLogFolder);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return;
    }
    // Not there at start-up: one more try now.
    const MiniDumpWriteDumpFn writeDump = g_pfnWriteDump != nullptr ? g_pfnWriteDump : LoadWriteDump();
    if (writeDump == nullptr) {
        return;
    }
    wchar_t path[MAX_PATH];
    ScopedHandle file(crashcatch::CreateReportFile(g_szLogFolder, path));
    if (!file.valid()) {
        return;
    }
    MINIDUMP_EXCEPTION_INFORMATION exception = {crash.dwThreadId, crash.pException, FALSE};
    const BOOL written =
        writeDump(GetCurrentProcess(), GetCurrentProcessId(), file.get(), MiniDumpNormal, &exception, nullptr, nullptr);
    file.reset();
    if (!written) {
        DeleteFileW(path);
    }
    crashcatch::PruneReports(g_szLogFolder);
}

DWORD WINAPI FreshWriterThread(void* crash) {
    WriteReport(*static_cast<const Crash*>(crash));
    return 0;
}

// Waits from CCInit on for the one crash, then writes its report from a stack and a state of its own.
DWORD WINAPI WriterThread(void*) {
    if (WaitForSingleObject(g_hRequestEvent, INFINITE) == WAIT_OBJECT_0 &&
        InterlockedCompareExchange(&g_nHandOver, kWriting, kRequested) == kRequested) {
        g_dwWritingThreadId = GetCurrentThreadId();
        WriteReport(g_crash);
        SetEvent(g_hDoneEvent);
        // The crashed thread now ends the process. A writer that ends at that very moment can make Wine kill the
        // process instead of letting it exit with the guard's code, so it waits for the crashed thread to be gone;
        // where only that thread is torn down (a stack overflow under Wine), the process still ends after it.
        if (g_hCrashedThread != nullptr) {
            WaitForSingleObject(g_hCrashedThread, INFINITE);
        }
    }
    return 0;
}

// Hands g_crash to the writer thread; true once the writer has finished its report.
bool HandOverToWriter() {
    if (g_hWriterThread == nullptr || WaitForSingleObject(g_hWriterThread, 0) != WAIT_TIMEOUT) {
        return false;
    }
    g_hCrashedThread = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
    InterlockedExchange(&g_nHandOver, kRequested);
    if (!SetEvent(g_hRequestEvent)) {
        return false;
    }
    if (WaitForSingleObject(g_hDoneEvent, kPickUpTimeoutMs) == WAIT_OBJECT_0) {
        return true;
    }
    // A writer that has not even started within that time will not run: take the crash back.
    if (InterlockedCompareExchange(&g_nHandOver, kTakenBack, kRequested) == kRequested) {
        return false;
    }
    // A writer that started but does not finish may wait for a lock the crashed thread holds; the crashed thread
    // then writes the report itself.
    return WaitForSingleObject(g_hDoneEvent, kWriterTimeoutMs - kPickUpTimeoutMs) == WAIT_OBJECT_0;
}

// The report written without the prepared writer, by the crashed thread itself.
void WriteReportHere() {
    // Only a stack overflow leaves it too little stack, so then a fresh thread writes.
    if (g_crash.pException->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) {
        WriteReport(g_crash);
        return;
    }
    ScopedHandle writer(CreateThread(nullptr, kWriterStackSize, FreshWriterThread, &g_crash,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (writer.valid()) {
        WaitForSingleObject(writer.get(), kWriterTimeoutMs);
    }
}

// Called by the system's UnhandledExceptionFilter, which the saver's own exception guard consults; answering
// "continue search" leaves the verdict, and so the end of the run, to the system and the guard.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
    // One report per process: a fault while reporting, or a second faulting thread, must not start another.
    if (InterlockedExchange(&g_nReporting, 1) == 0) {
        g_crash = {exception, GetCurrentThreadId()};
        if (!HandOverToWriter()) {
            g_dwWritingThreadId = GetCurrentThreadId();
            WriteReportHere();
            if (g_hDoneEvent != nullptr) {
                SetEvent(g_hDoneEvent);
            }
        }
    } else if (g_hDoneEvent != nullptr && g_dwWritingThreadId != GetCurrentThreadId()) {
        // A further fault, of another thread or of the crashed one again, must not end the process before the
        // report is written.
        WaitForSingleObject(g_hDoneEvent, kWriterTimeoutMs);
    }
    return g_pfnPreviousFilter != nullptr ? g_pfnPreviousFilter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

// Everything the crash path needs beyond the log folder, made once: dbghelp's writer and the writer thread.
void PrepareWriter() {
    static bool prepared = false;
    if (prepared) {
        return;
    }
    prepared = true;
    g_pfnWriteDump = LoadWriteDump();
    g_hRequestEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_hDoneEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_hRequestEvent != nullptr && g_hDoneEvent != nullptr) {
        g_hWriterThread =
            CreateThread(nullptr, kWriterStackSize, WriterThread, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    }
}

} // namespace

// folderId: the shell folder (CSIDL) under which "ZelWallPaper\WallPaper\log" receives the reports; the other
// three are reserved and must be 0. Returns true once the crash filter is installed.
extern "C" bool WINAPI CCInit(DWORD folderId, DWORD reserved1, DWORD reserved2, DWORD reserved3) {
    if (reserved1 != 0 || reserved2 != 0 || reserved3 != 0 || (folderId & ~kFolderIdMask) != 0) {
        return false;
    }
    wchar_t folder[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, static_cast<int>(folderId), nullptr, SHGFP_TYPE_CURRENT, folder)) ||
        lstrlenW(folder) + lstrlenW(kLogSubfolder) >= MAX_PATH) {
        return false;
    }
    lstrcpyW(g_szLogFolder, folder);
    lstrcatW(g_szLogFolder, kLogSubfolder);
    PrepareWriter();
    const LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(ReportCrash);
    // A second call must not make the filter chain to itself.
    if (previous != ReportCrash) {
        g_pfnPreviousFilter = previous;
    }
    return true;
}
