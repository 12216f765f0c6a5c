// ZelCrashWriter.exe: writes the crash report of the saver that started it, from outside that saver.
//   ZelCrashWriter.exe <saver's process id> <address of its crash block, hexadecimal>
// The saver starts it held, from the crash library's own folder, with the events it needs already put into it.
// It has no window and no message queue, so it never keeps a broadcast message waiting, and shows nothing.
#include <windows.h>
#include <dbghelp.h>

#include "crashcatch/CrashBlock.h"
#include "crashcatch/DumpFolder.h"
#include "utility/Owner.h"
#include "utility/ProcAddress.h"

using crashcatch::CrashBlock;
using utility::UniqueFileHandle;
using utility::UniqueHandle;
using utility::UniqueModule;

namespace {

constexpr wchar_t kDbgHelp[] = L"\\dbghelp.dll";
// Once the report is written or given up, how long the saver has to end by itself: a few seconds under Wine on a
// loaded machine. A saver still there by then is stuck in the system's crash handling (another thread holds its
// heap, say) and would keep its full-screen picture frozen for good.
constexpr DWORD kEndBoundMs = 10000;
// The exit code of a run that an exception ended, as the saver's own exception guard gives it.
constexpr UINT kCrashedExitCode = static_cast<UINT>(-1);
// What the report and the end of a stuck saver take, and nothing more. PROCESS_QUERY_INFORMATION rather than its
// limited form, which Windows XP lacks.
constexpr DWORD kSaverAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE | PROCESS_TERMINATE;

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
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length + lstrlenW(kDbgHelp) >= MAX_PATH) {
        return UniqueModule();
    }
    lstrcatW(path, kDbgHelp);
    // Its own imports are then looked for in the system folder first, not in the program's.
    return UniqueModule(LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

bool ReadBlock(HANDLE saver, ULONG_PTR address, CrashBlock& block) {
    SIZE_T read = 0;
    return ReadProcessMemory(saver, reinterpret_cast<const void*>(address), &block, sizeof(block), &read) &&
           read == sizeof(block);
}

// The code of the saver's exception, read from its memory; 0 when it cannot be read.
DWORD ExceptionCode(HANDLE saver, EXCEPTION_POINTERS* address) {
    EXCEPTION_POINTERS pointers;
    EXCEPTION_RECORD record;
    SIZE_T read = 0;
    if (!ReadProcessMemory(saver, address, &pointers, sizeof(pointers), &read) || read != sizeof(pointers) ||
        !ReadProcessMemory(saver, pointers.ExceptionRecord, &record, sizeof(record), &read) || read != sizeof(record)) {
        return 0;
    }
    return record.ExceptionCode;
}

struct Report {
    MiniDumpWriteDumpFn writeDump;
    HANDLE hSaver;
    CrashBlock block;
};

// A thread routine: writes the report under its partial name and names it once complete.
DWORD WINAPI WriteReport(void* context) {
    const Report& report = *static_cast<const Report*>(context);
    const wchar_t* folder = report.block.szLogFolder;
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
    // The exception pointers are the saver's: dbghelp reads them from there.
    MINIDUMP_EXCEPTION_INFORMATION exception = {static_cast<DWORD>(report.block.nCrashedThreadId),
                                                report.block.pException, TRUE};
    const BOOL written = report.writeDump(report.hSaver, report.block.dwProcessId, file.get(), MiniDumpNormal,
                                          &exception, nullptr, nullptr);
    file.reset();
    if (!written || !crashcatch::PublishReport(folder, partial)) {
        DeleteFileW(partial);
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
    const wchar_t* text = Arguments();
    ULONG_PTR processId = 0;
    ULONG_PTR address = 0;
    if (!ReadNumber(text, 10, processId) || !ReadNumber(text, 16, address)) {
        return 1;
    }
    Report report = {};
    report.hSaver = OpenProcess(kSaverAccess, FALSE, static_cast<DWORD>(processId));
    const UniqueHandle saver(report.hSaver);
    CrashBlock& block = report.block;
    // The magic and the process id guard against a process id already reused when the saver ended at once.
    if (!saver || !ReadBlock(saver.get(), address, block) || block.dwMagic != crashcatch::kBlockMagic ||
        block.dwProcessId != processId) {
        return 1;
    }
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
    bool finished = true;
    bool overflowed = false;
    if (ReadBlock(saver.get(), address, block)) {
        block.szLogFolder[MAX_PATH - 1] = L'\0';
        overflowed = ExceptionCode(saver.get(), block.pException) == EXCEPTION_STACK_OVERFLOW;
        finished = WriteReportWithin(report, crashcatch::kReportBoundMs);
    }
    // A thread whose stack overflowed may be ended by the system without its exception guard (64-bit Wine ends
    // that thread alone, and the process with its last thread and exit code 0): such a run is ended here, before
    // its thread is let go.
    if (overflowed) {
        TerminateProcess(saver.get(), kCrashedExitCode);
    }
    SetEvent(done.get());
    if (WaitForSingleObject(saver.get(), kEndBoundMs) == WAIT_TIMEOUT) {
        TerminateProcess(saver.get(), kCrashedExitCode);
    }
    if (!finished) {
        // The write still runs inside dbghelp, which must not be unloaded under it.
        ExitProcess(0);
    }
    return 0;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return Run();
}
