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
constexpr DWORD kWriterTimeoutMs = 30000;
// Folder ids are CSIDL values; flag bits such as CSIDL_FLAG_CREATE are refused, nothing is ever created.
constexpr DWORD kFolderIdMask = 0xFF;

using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                          PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);

// Closes a kernel handle; both "no handle" values of the kernel (null, INVALID_HANDLE_VALUE) count as empty.
class ScopedModule {
public:
    explicit ScopedModule(HMODULE module) : h(module) {}
    ScopedModule(const ScopedModule&) = delete;
    ScopedModule& operator=(const ScopedModule&) = delete;
    ~ScopedModule() {
        if (h != nullptr) {
            FreeLibrary(h);
        }
    }
    HMODULE get() const { return h; }

private:
    HMODULE h;
};

struct Crash {
    EXCEPTION_POINTERS* pException;
    DWORD dwThreadId;
};

// The log folder with a trailing '\', resolved by CCInit so that the crash path makes no shell call.
wchar_t g_szLogFolder[MAX_PATH];
LPTOP_LEVEL_EXCEPTION_FILTER g_pfnPreviousFilter;
LONG volatile g_nReporting;
// Static, not on the faulting thread's stack: a writer that outlives its wait must still find it.
Crash g_crash;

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
    ScopedModule dbghelp(LoadSystemDbgHelp());
    if (dbghelp.get() == nullptr) {
        return;
    }
    const auto writeDump = reinterpret_cast<MiniDumpWriteDumpFn>(
        reinterpret_cast<void*>(GetProcAddress(dbghelp.get(), "MiniDumpWriteDump")));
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

DWORD WINAPI WriterThread(void* crash) {
    WriteReport(*static_cast<const Crash*>(crash));
    return 0;
}

// Called by the system's UnhandledExceptionFilter, which the saver's own exception guard consults; answering
// "continue search" leaves the verdict, and so the end of the run, to the system and the guard.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
    // One report per process: a fault while reporting, or a second faulting thread, must not start another.
    if (InterlockedExchange(&g_nReporting, 1) == 0) {
        g_crash = {exception, GetCurrentThreadId()};
        // The faulting thread writes the dump itself: it may hold the loader lock, which a new thread would
        // wait for. Only a stack overflow leaves it too little stack, so then a fresh thread writes.
        if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) {
            WriteReport(g_crash);
        } else {
            ScopedHandle writer(CreateThread(nullptr, kWriterStackSize, WriterThread, &g_crash,
                                             STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
            if (writer.valid()) {
                WaitForSingleObject(writer.get(), kWriterTimeoutMs);
            }
        }
    }
    return g_pfnPreviousFilter != nullptr ? g_pfnPreviousFilter(exception) : EXCEPTION_CONTINUE_SEARCH;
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
    const LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(ReportCrash);
    // A second call must not make the filter chain to itself.
    if (previous != ReportCrash) {
        g_pfnPreviousFilter = previous;
    }
    return true;
}
