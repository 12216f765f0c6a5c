#pragma once

#include <windows.h>

// What the library and its writer program share. The writer reads the block out of the saver's memory: once when
// it starts, and again after the crash. Both are built from this header for the same word size, so they agree on
// the layout.
namespace crashcatch {

constexpr DWORD kBlockMagic = 0x32434346; // "FCC2"
constexpr wchar_t kWriterName[] = L"ZelCrashWriter.exe";

// How long a crashed thread waits, counted from its crash. The crashed thread is usually the one of the topmost
// full-screen window, so the screen stays frozen meanwhile.
// For a writer that has not yet said it is ready: the writer is ready about a second after it runs under Wine,
// and up to 12 s where 32-bit programs run emulated on a loaded machine.
constexpr DWORD kReadyBoundMs = 20000;
// For the report: well under a second on Windows, up to 55 s under Wine on a loaded two-core machine, whose
// dbghelp is that much slower. Reached only when the writer hangs.
constexpr DWORD kReportBoundMs = 90000;

struct CrashBlock {
    DWORD dwMagic;
    DWORD dwProcessId;
    // The writer's own handles to the saver's events, put into the writer by the saver before it lets it run.
    HANDLE hCrashEvent; // set by the crashed thread once the crash below is filled in
    HANDLE hReadyEvent; // set by the writer once it can write a report
    HANDLE hDoneEvent;  // set by the writer once the report is written or given up
    // The thread that claimed the crash, 0 before; claimed by compare-and-swap so that one thread reports.
    LONG volatile nCrashedThreadId;
    EXCEPTION_POINTERS* pException; // an address in the saver, read by dbghelp in the writer
    wchar_t szLogFolder[MAX_PATH];  // with a trailing '\', resolved by CCInit
};

} // namespace crashcatch
