#pragma once

#include <windows.h>

// What the library and its writer program share. The writer reads the block out of the saver's memory: once when
// it is let go, and again after the crash for the crash's thread and its copy of the exception only. Both are built
// from this header for the same word size, so they agree on the layout.
namespace crashcatch {

constexpr DWORD kBlockMagic = 0x33434346; // "FCC3"
constexpr wchar_t kWriterName[] = L"ZelCrashWriter.exe";
// The writer's handle to the saver: what the report and the end of a stuck saver take, and nothing more.
// PROCESS_QUERY_INFORMATION rather than its limited form, which Windows XP lacks.
constexpr DWORD kSaverAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE | PROCESS_TERMINATE;

// How long a crashed thread waits, counted from its crash. The crashed thread is usually the one of the topmost
// full-screen window, so the screen stays frozen meanwhile.
// For a writer that has not yet said it is ready: its start-up, slowest where 32-bit programs run emulated on a
// loaded machine. A writer ready later still gets the crash, and ends a saver that is stuck in the system's crash
// handling.
constexpr DWORD kReadyBoundMs = 20000;
// For the report: reached only when the writer hangs; Wine's dbghelp on a loaded machine is far slower than
// Windows'.
constexpr DWORD kReportBoundMs = 90000;

struct CrashBlock {
    DWORD dwMagic;
    DWORD dwProcessId;
    // The writer the saver started, recorded before it is let go: a program started by hand with the saver's id
    // and block address finds another id here and leaves.
    DWORD dwWriterProcessId;
    // The writer's own handles to the saver's events, inherited when the saver made it.
    HANDLE hCrashEvent; // set by the crashed thread once the crash below is filled in
    HANDLE hReadyEvent; // set by the writer once it can write a report
    HANDLE hDoneEvent;  // set by the writer once the report is written or given up
    // The thread that claimed the crash, 0 before; claimed by compare-and-swap so that one thread reports.
    LONG volatile nCrashedThreadId;
    // The crash, copied here by the thread that claimed it before the writer is signalled: once the ready bound has
    // passed, the crashed thread goes on (the saver's guard unwinds its stack or jumps back up it) and reuses the
    // stack that held the system's own copies, which a late writer would then read.
    EXCEPTION_RECORD exceptionRecord;
    CONTEXT context;
    wchar_t szLogFolder[MAX_PATH]; // with a trailing '\', resolved by CCInit
};

// The system folder's dbghelp.dll, the only one the writer loads (without it no report can be written), into path;
// false when the path does not fit.
inline bool SystemDbgHelpPath(wchar_t (&path)[MAX_PATH]) {
    constexpr wchar_t kName[] = L"\\dbghelp.dll";
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length + lstrlenW(kName) >= MAX_PATH) {
        return false;
    }
    lstrcatW(path, kName);
    return true;
}

} // namespace crashcatch
