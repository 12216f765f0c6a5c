// ZelCrashWriter.exe: writes the crash report of the saver that started it, from outside that saver.
//   ZelCrashWriter.exe <saver's process id> <address of its crash block> <handle to the saver> <handle to go on>
// (all but the first hexadecimal). The saver starts it from the crash library's own folder, holding by inheritance
// every handle it needs.
// It has no window and no message queue, so it never keeps a broadcast message waiting, and shows nothing.
#include <windows.h>
#include <dbghelp.h>

#include "crashcatch/CrashBlock.h"
#include "crashcatch/CrashCatch.h"
#include "crashcatch/DumpFolder.h"
#include "utility/Owner.h"
#include "utility/ProcAddress.h"

using crashcatch::CrashBlock;
using utility::UniqueFileHandle;
using utility::UniqueHandle;
using utility::UniqueModule;

namespace {

// Once the report is written or given up, how long the saver has to end by itself: a few seconds under Wine on a
// loaded machine. A saver still there by then is stuck in the system's crash handling (another thread holds its
// heap, say) and would keep its full-screen picture frozen for good.
constexpr DWORD kEndBoundMs = 10000;
using MiniDumpWriteDumpFn = decltype(&::MiniDumpWriteDump);

// Reads an unsigned number in the given base from text, skipping leading spaces; false when there is none.
bool ReadNumber(const wchar_t*& text, unsigned base, ULONG_PTR& value) {
    while (*text == L' ' || *text == L'\t') {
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

// A handle value as the saver gave it; a pseudo-handle (negative) never is one.
bool ReadHandle(const wchar_t*& text, HANDLE& handle) {
    ULONG_PTR value = 0;
    if (!ReadNumber(text, 16, value) || value == 0 || static_cast<LONG_PTR>(value) < 0) {
        return false;
    }
    handle = reinterpret_cast<HANDLE>(value);
    return true;
}

// The arguments after the program's own name, which the saver always quotes.
const wchar_t* Arguments() {
    const wchar_t* text = GetCommandLineW();
    if (*text == L'"') {
        for (++text; *text != L'\0' && *text != L'"'; ++text) {
        }
        return *text == L'"' ? text + 1 : text;
    }
    while (*text != L'\0' && *text != L' ' && *text != L'\t') {
        ++text;
    }
    return text;
}

// The system folder's copy only: a dbghelp.dll planted beside the writer must never be loaded.
UniqueModule LoadSystemDbgHelp() {
    wchar_t path[MAX_PATH];
    if (!crashcatch::SystemDbgHelpPath(path)) {
        return UniqueModule();
    }
    // Its own imports are then looked for in the system folder first, not in the program's.
    return UniqueModule(LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

bool ReadBlock(HANDLE saver, ULONG_PTR address, CrashBlock& block) {
    SIZE_T read = 0;
    return ReadProcessMemory(saver, reinterpret_cast<const void*>(address), &block, sizeof(block), &read) &&
           read == sizeof(block);
}

// A fault of the writer itself ends it at once with its code: no error dialog and no debugger, which would keep
// the crashed saver frozen for the report's whole bound.
LONG WINAPI EndOnOwnCrash(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

struct Report {
    MiniDumpWriteDumpFn writeDump;
    HANDLE hSaver;
    DWORD dwSaverId;
    DWORD dwCrashedThreadId;
    // The saver's copy of the crash, read from its block once the crash was signalled.
    EXCEPTION_RECORD exceptionRecord;
    CONTEXT context;
    // From the block as the writer first read it: before the crash, unless the crash came before the saver's first
    // idle moment, which let this writer go only then.
    wchar_t szLogFolder[MAX_PATH];
};

// A thread routine: writes the report under its partial name and names it once complete and on disk.
DWORD WINAPI WriteReport(void* context) {
    Report& report = *static_cast<Report*>(context);
    const wchar_t* folder = report.szLogFolder;
    const DWORD attributes = GetFileAttributesW(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return 0;
    }
    crashcatch::RemovePartialReports(folder);
    wchar_t partial[MAX_PATH];
    UniqueFileHandle file(crashcatch::CreatePartialReport(folder, partial));
    if (!file) {
        return 0;
    }
    // This writer's own copy of the crash, not the saver's pointers into a stack that may since have been reused.
    EXCEPTION_POINTERS pointers = {&report.exceptionRecord, &report.context};
    MINIDUMP_EXCEPTION_INFORMATION exception = {report.dwCrashedThreadId, &pointers, FALSE};
    const BOOL written =
        report.writeDump(report.hSaver, report.dwSaverId, file.get(), MiniDumpNormal, &exception, nullptr, nullptr) &&
        FlushFileBuffers(file.get());
    if (!written) {
        crashcatch::DeletePartialReport(file.get());
    }
    file.reset();
    // A complete report that could not be named stays as a partial one, which the next writer removes.
    if (written) {
        crashcatch::PublishReport(folder, partial);
    }
    crashcatch::PruneReports(folder);
    return 0;
}

// Writes the report on a thread of its own, so that a dbghelp that hangs keeps the saver no longer than the
// saver's own bound. False when the write still runs.
bool WriteReportWithin(Report& report, DWORD milliseconds) {
    const UniqueHandle thread(CreateThread(nullptr, 0, WriteReport, &report, 0, nullptr));
    return !thread || WaitForSingleObject(thread.get(), milliseconds) != WAIT_TIMEOUT;
}

int Run() {
    // No critical-error or "no disk" box for a log folder on removable media, and no fault box.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(EndOnOwnCrash);
    const wchar_t* text = Arguments();
    ULONG_PTR processId = 0;
    ULONG_PTR address = 0;
    HANDLE saverHandle = nullptr;
    HANDLE goHandle = nullptr;
    if (!ReadNumber(text, 10, processId) || !ReadNumber(text, 16, address) || !ReadHandle(text, saverHandle) ||
        !ReadHandle(text, goHandle)) {
        return 1;
    }
    Report report = {};
    report.hSaver = saverHandle;
    const UniqueHandle saver(saverHandle);
    const UniqueHandle go(goHandle);
    // Held until the saver has drawn or crashed. A saver that ended before, maybe before it could put this writer
    // in its job, ends it too.
    HANDLE held[] = {go.get(), saver.get()};
    const DWORD let = WaitForMultipleObjects(2, held, FALSE, INFINITE);
    if (let != WAIT_OBJECT_0) {
        return let == WAIT_OBJECT_0 + 1 ? 0 : 1;
    }
    CrashBlock block;
    // The magic and the process id guard against handles that name another process; the writer's own id, recorded
    // by the saver before it let this writer go, against a writer started by anyone else, whose handle values would
    // name other objects.
    if (!ReadBlock(saver.get(), address, block) || block.dwMagic != crashcatch::kBlockMagic ||
        block.dwProcessId != processId || block.dwWriterProcessId != GetCurrentProcessId()) {
        return 1;
    }
    report.dwSaverId = block.dwProcessId;
    block.szLogFolder[MAX_PATH - 1] = L'\0';
    lstrcpyW(report.szLogFolder, block.szLogFolder);
    const UniqueHandle crash(block.hCrashEvent);
    const UniqueHandle ready(block.hReadyEvent);
    const UniqueHandle done(block.hDoneEvent);
    const UniqueModule dbghelp = LoadSystemDbgHelp();
    report.writeDump =
        dbghelp ? utility::ProcAddress<MiniDumpWriteDumpFn>(dbghelp.get(), "MiniDumpWriteDump") : nullptr;
    if (!crash || !ready || !done || report.writeDump == nullptr || !SetEvent(ready.get())) {
        return 1;
    }
    HANDLE waits[] = {saver.get(), crash.get()};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
        return 0;
    }
    // Nothing is written and nothing ended unless a thread claimed the crash and copied it.
    if (!ReadBlock(saver.get(), address, block) || block.nCrashedThreadId == 0 ||
        block.exceptionRecord.ExceptionCode == 0) {
        return 1;
    }
    report.dwCrashedThreadId = static_cast<DWORD>(block.nCrashedThreadId);
    report.exceptionRecord = block.exceptionRecord;
    // Whatever the block says, a record of its own, with no more parameters than a record holds.
    report.exceptionRecord.ExceptionRecord = nullptr;
    if (report.exceptionRecord.NumberParameters > EXCEPTION_MAXIMUM_PARAMETERS) {
        report.exceptionRecord.NumberParameters = EXCEPTION_MAXIMUM_PARAMETERS;
    }
    report.context = block.context;
    const bool finished = WriteReportWithin(report, crashcatch::kReportBoundMs);
    SetEvent(done.get());
    if (WaitForSingleObject(saver.get(), kEndBoundMs) == WAIT_TIMEOUT) {
        TerminateProcess(saver.get(), crashcatch::kCrashedExitCode);
    }
    if (!finished) {
        // The write still runs inside dbghelp and may hold its lock, which ExitProcess's library detach would wait
        // for; dbghelp must not be unloaded under it either.
        TerminateProcess(GetCurrentProcess(), 0);
    }
    return 0;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return Run();
}
