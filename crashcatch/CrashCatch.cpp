#include <windows.h>
#include <shlobj.h>

#include <type_traits>

#include "crashcatch/CrashBlock.h"
#include "crashcatch/CrashCatch.h"
#include "utility/Owner.h"
#include "utility/ProcAddress.h"

using crashcatch::CrashBlock;
using crashcatch::kReadyBoundMs;
using crashcatch::kReportBoundMs;
using utility::UniqueHandle;

// This library's own image, from whose folder the writer program is started.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

constexpr wchar_t kLogSubfolder[] = L"\\ZelWallPaper\\WallPaper\\log\\";
// Folder ids are CSIDL values; flag bits such as CSIDL_FLAG_CREATE are refused, nothing is ever created.
constexpr DWORD kFolderIdMask = 0xFF;
// What the writer may do with each event: wait for the crash, announce itself ready and done.
constexpr DWORD kWaitAccess = SYNCHRONIZE;
constexpr DWORD kSetAccess = EVENT_MODIFY_STATE;

// The saver's side, made by CCInit and kept until the process ends. The block holds the writer's handles, the
// saver keeps its own.
CrashBlock g_block;
HANDLE g_hCrashEvent;
HANDLE g_hReadyEvent;
HANDLE g_hDoneEvent;
// Lets the writer go on past its first wait; see StartWriter.
HANDLE g_hGoEvent;
// Two votes set it: the writer's start is finished, and the saver has drawn or crashed; each is cast once.
LONG volatile g_nGoVotes = 2;
LONG volatile g_nGoAsked;
// The writer program, found by CCInit and started from the starter thread.
wchar_t g_szWriterPath[MAX_PATH];
// Set by the starter thread once it is done, whether it made a writer or not; g_hWriterProcess is final from then
// on. g_dwStarterId is that thread's id.
HANDLE g_hStartedEvent;
DWORD g_dwStarterId;
HANDLE g_hWriterProcess;
// Owns the writer: when the saver ends, however it ends, the system closes this last handle and ends the writer.
// Made by CCInit, with its limits; null where it could not be made.
HANDLE g_hWriterJob;
// Set by the crashed thread once it stops waiting, so that further faulting threads wait no longer than it.
HANDLE g_hFinishedEvent;
LPTOP_LEVEL_EXCEPTION_FILTER g_pfnPreviousFilter;
bool g_bFilterInstalled;

void VoteGo() {
    if (InterlockedDecrement(&g_nGoVotes) == 0) {
        SetEvent(g_hGoEvent);
    }
}

// Lets the writer go once its start is finished: at the saver's first idle moment, or at a crash before it.
void ReleaseWriter() {
    if (InterlockedExchange(&g_nGoAsked, 1) == 0) {
        VoteGo();
    }
}

// Hands the claimed crash to the writer and waits for its report, each within its bound. The writer's process
// handle ends a wait at once when the writer is gone. Without a writer the run ends as it would without this
// library: the saver's exception guard ends it with the crashed exit code, a program without one is ended by the
// system with the exception's code; should another thread hold a lock for good that this end needs (the heap, say),
// only a writer can end the run.
void HandOverCrash() {
    // A crash before the saver's first idle moment finds the writer still held, or still being made, which the
    // ready bound also covers. A crash of the starter thread itself has no writer.
    ReleaseWriter();
    const DWORD start = GetTickCount();
    if (GetCurrentThreadId() == g_dwStarterId || WaitForSingleObject(g_hStartedEvent, kReadyBoundMs) != WAIT_OBJECT_0 ||
        g_hWriterProcess == nullptr) {
        return;
    }
    const DWORD waited = GetTickCount() - start;
    HANDLE ready[] = {g_hReadyEvent, g_hWriterProcess};
    const DWORD readiness =
        WaitForMultipleObjects(2, ready, FALSE, waited < kReadyBoundMs ? kReadyBoundMs - waited : 0);
    if (readiness != WAIT_OBJECT_0 && readiness != WAIT_TIMEOUT) {
        return;
    }
    // Signalled even to a writer not yet ready: once ready it writes the report and, should the system's crash
    // handling then be stuck, ends this process. Only the wait for the report is left to a writer that was ready.
    SetEvent(g_hCrashEvent);
    if (readiness == WAIT_OBJECT_0) {
        HANDLE done[] = {g_hDoneEvent, g_hWriterProcess};
        WaitForMultipleObjects(2, done, FALSE, kReportBoundMs);
    }
}

// The context bit that says the processor's extended state follows the CONTEXT, outside it; the copy has none.
constexpr DWORD kContextExtendedState = 0x40;

// Copies the crash into the block, where the writer reads it, with no link to what is left on the crashed stack.
void CopyCrash(const EXCEPTION_POINTERS* exception) {
    g_block.exceptionRecord = *exception->ExceptionRecord;
    g_block.exceptionRecord.ExceptionRecord = nullptr;
    g_block.context = *exception->ContextRecord;
    g_block.context.ContextFlags &= ~kContextExtendedState;
}

// Claims the crash for the calling thread, copies it and hands it over, or waits for the report of the thread that
// claimed it. It runs on whatever is left of a crashed thread, with any lock held: it only copies the crash and
// waits on kernel objects, and allocates, loads and locks nothing.
void TakeCrash(const EXCEPTION_POINTERS* exception) {
    const LONG self = static_cast<LONG>(GetCurrentThreadId());
    const LONG claimed = InterlockedCompareExchange(&g_block.nCrashedThreadId, self, 0);
    if (claimed == 0) {
        CopyCrash(exception);
        HandOverCrash();
        SetEvent(g_hFinishedEvent);
    } else if (claimed != self) {
        // Another thread's fault, at the same time or while the report is written, waits for that report.
        WaitForSingleObject(g_hFinishedEvent, kReadyBoundMs + kReportBoundMs);
    }
}

// Called by the system's UnhandledExceptionFilter, which the saver's own exception guard consults; answering
// "continue search" leaves the verdict, and so the end of the run, to the system and the guard.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
    TakeCrash(exception);
    return g_pfnPreviousFilter != nullptr ? g_pfnPreviousFilter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

// First in line for every exception, it takes a stack overflow before any frame's handler runs. The room left below
// an overflow can be too little for the search to reach the saver's guard: Wine commits a thread's whole stack and
// keeps its guard page in place, so whatever SetThreadStackGuarantee asked for, two pages are left on x64, and
// Wine 10 puts the processor's whole extended state (AVX-512's where it has it) into each exception frame. There
// the guard's search used it all before UnhandledExceptionFilter could call ReportCrash, and the process ended with
// exit code 1 and no report. Once the crash is handed over, the run is ended here, as a crash, whatever the writer
// did: what the system does next with an overflowed thread is not a crash's end (64-bit Wine ends that thread alone,
// and the process with exit code 0 once its last thread is gone). Any other exception goes on to its handlers, as a
// frame may handle it.
LONG CALLBACK ReportOverflow(EXCEPTION_POINTERS* exception) {
    if (exception->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW) {
        TakeCrash(exception);
        TerminateProcess(GetCurrentProcess(), crashcatch::kCrashedExitCode);
    }
    return EXCEPTION_CONTINUE_SEARCH;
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

// The writer program's path: beside this library, wherever that is; false when there is none.
bool WriterPath(wchar_t (&path)[MAX_PATH]) {
    const DWORD length = GetModuleFileNameW(reinterpret_cast<HMODULE>(&__ImageBase), path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return false;
    }
    int folderLength = static_cast<int>(length);
    while (folderLength > 0 && path[folderLength - 1] != L'\\') {
        --folderLength;
    }
    if (folderLength == 0 || folderLength + lstrlenW(crashcatch::kWriterName) >= MAX_PATH) {
        return false;
    }
    lstrcpyW(path + folderLength, crashcatch::kWriterName);
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// PROC_THREAD_ATTRIBUTE_JOB_LIST, from Windows 10 on: the jobs a new process starts in.
constexpr DWORD_PTR kJobListAttribute = 0x0002000D;

// The attributes a new process is made with, where the system has them: the job it is born in (Windows 10 and
// later, and Wine), and the only handles it inherits (Windows Vista and later). Made in a buffer of its own; each
// the system refuses is left out.
class StartAttributes {
public:
    StartAttributes(HANDLE job, const HANDLE* handles, DWORD count) : job_(job) {
        const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        const auto initialize = utility::ProcAddress<decltype(&InitializeProcThreadAttributeList)>(
            kernel, "InitializeProcThreadAttributeList");
        const auto update =
            utility::ProcAddress<decltype(&UpdateProcThreadAttribute)>(kernel, "UpdateProcThreadAttribute");
        remove_ =
            utility::ProcAddress<decltype(&DeleteProcThreadAttributeList)>(kernel, "DeleteProcThreadAttributeList");
        SIZE_T size = sizeof(buffer_);
        auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_);
        if (initialize == nullptr || update == nullptr || remove_ == nullptr || count > kMaxHandles ||
            !initialize(list, 2, 0, &size)) {
            return;
        }
        for (DWORD i = 0; i < count; ++i) {
            handles_[i] = handles[i];
        }
        inJob_ = job_ != nullptr && update(list, 0, kJobListAttribute, &job_, sizeof(job_), nullptr, nullptr);
        const bool listed = count != 0 && update(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_,
                                                 count * sizeof(HANDLE), nullptr, nullptr);
        if (!inJob_ && !listed) {
            remove_(list);
            return;
        }
        list_ = list;
    }
    ~StartAttributes() {
        if (list_ != nullptr) {
            remove_(list_);
        }
    }
    StartAttributes(const StartAttributes&) = delete;
    StartAttributes& operator=(const StartAttributes&) = delete;

    // Null where the system has none of them.
    LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }
    bool InJob() const { return inJob_; }

private:
    static constexpr DWORD kMaxHandles = 8;
    HANDLE job_;
    HANDLE handles_[kMaxHandles] = {};
    bool inJob_ = false;
    decltype(&DeleteProcThreadAttributeList) remove_ = nullptr;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    alignas(void*) unsigned char buffer_[256];
};

// The writer's job: it ends the writer with the saver, and at once, with no error dialog, should it crash itself.
// Null when it cannot be made.
HANDLE MakeWriterJob() {
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (job && !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
        job.reset();
    }
    return job.release();
}

// Whether this system can start a process in the job, so that the writer can be made from a thread of its own: a
// saver that ends while another of its threads is inside CreateProcessW leaves the new process half-made, its first
// thread never let run, and only a job it was born in ends it.
bool CanStartInJob(HANDLE job) {
    return job != nullptr && StartAttributes(job, nullptr, 0).InJob();
}

// An inheritable copy of one of this process's objects with the one access the writer needs: the writer made
// next holds it under the same value. Null when it cannot be made.
HANDLE ForWriter(HANDLE object, DWORD access) {
    HANDLE copy = nullptr;
    return DuplicateHandle(GetCurrentProcess(), object, GetCurrentProcess(), &copy, access, TRUE, 0) ? copy : nullptr;
}

// Starts the writer: the writer program beside this library, by its full path, told this process's id, its block
// and its own handles to this process and to the go event. Everything it needs it holds from its first
// instruction, by inheritance, and its first act is to wait until it is let go or this process is gone. It is
// born in its job where the system allows (see CanStartInJob), put in it at once otherwise.
// It goes on only once the saver has drawn (its start-up would otherwise compete with the saver's) or crashed,
// and once this start is finished, which records its process id in the block: it opens this process for no more
// than the report and the end of a stuck run.
bool StartWriter() {
    wchar_t system[MAX_PATH];
    if (GetSystemDirectoryW(system, MAX_PATH) == 0) {
        return false;
    }
    const UniqueHandle saver(ForWriter(GetCurrentProcess(), crashcatch::kSaverAccess));
    const UniqueHandle go(ForWriter(g_hGoEvent, kWaitAccess));
    const UniqueHandle crash(ForWriter(g_hCrashEvent, kWaitAccess));
    const UniqueHandle ready(ForWriter(g_hReadyEvent, kSetAccess));
    const UniqueHandle done(ForWriter(g_hDoneEvent, kSetAccess));
    if (!saver || !go || !crash || !ready || !done) {
        return false;
    }
    // "writer" <process id> <block address> <saver handle> <go handle>
    wchar_t commandLine[MAX_PATH + 96];
    wchar_t* out = commandLine;
    out = Put(Put(Put(out, L"\""), g_szWriterPath), L"\" ");
    out = PutNumber(Put(PutNumber(out, g_block.dwProcessId, 10), L" "), reinterpret_cast<ULONG_PTR>(&g_block), 16);
    out = PutNumber(Put(out, L" "), reinterpret_cast<ULONG_PTR>(saver.get()), 16);
    out = PutNumber(Put(out, L" "), reinterpret_cast<ULONG_PTR>(go.get()), 16);
    *out = L'\0';
    const HANDLE inherited[] = {saver.get(), go.get(), crash.get(), ready.get(), done.get()};
    const StartAttributes attributes(g_hWriterJob, inherited, ARRAYSIZE(inherited));
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof(startup);
    startup.lpAttributeList = attributes.list();
    const DWORD flags = attributes.list() != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0;
    PROCESS_INFORMATION started = {};
    // From the system folder, so that the writer keeps no hold on the saver's folder. A saver in a job that takes
    // no other inside it refuses the job's attribute; the writer is then made as it would be without.
    if (!CreateProcessW(g_szWriterPath, commandLine, nullptr, nullptr, TRUE, flags, nullptr, system,
                        &startup.StartupInfo, &started) &&
        (flags == 0 || !CreateProcessW(g_szWriterPath, commandLine, nullptr, nullptr, TRUE, 0, nullptr, system,
                                       &startup.StartupInfo, &started))) {
        return false;
    }
    UniqueHandle process(started.hProcess);
    const UniqueHandle thread(started.hThread);
    g_block.dwWriterProcessId = started.dwProcessId;
    g_block.hCrashEvent = crash.get();
    g_block.hReadyEvent = ready.get();
    g_block.hDoneEvent = done.get();
    // Where the job cannot take it (a saver already in a job that allows none inside it, before Windows 8), the
    // writer still ends with the saver, by its own wait.
    BOOL inItsJob = FALSE;
    if (g_hWriterJob != nullptr && !(IsProcessInJob(process.get(), g_hWriterJob, &inItsJob) && inItsJob)) {
        AssignProcessToJobObject(g_hWriterJob, process.get());
    }
    g_hWriterProcess = process.release();
    return true;
}

// Once the start is done, whether it made a writer or not.
void StartFinished() {
    SetEvent(g_hStartedEvent);
    VoteGo();
}

// The starter thread: makes the writer off the saver's thread, where the process start would delay the first
// picture.
DWORD WINAPI StartWriterThread(void*) {
    g_dwStarterId = GetCurrentThreadId();
    StartWriter();
    StartFinished();
    return 0;
}

// Everything the crash path needs, made once and kept: the events, and the writer, or the starter thread that goes
// on to make it. False, with nothing kept, when something could not be made.
bool PrepareWriter() {
    wchar_t dbghelp[MAX_PATH];
    if (!crashcatch::SystemDbgHelpPath(dbghelp) || GetFileAttributesW(dbghelp) == INVALID_FILE_ATTRIBUTES ||
        !WriterPath(g_szWriterPath)) {
        return false;
    }
    g_block.dwMagic = crashcatch::kBlockMagic;
    g_block.dwProcessId = GetCurrentProcessId();
    UniqueHandle crash(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle finished(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle startDone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!crash || !ready || !done || !finished || !go || !startDone) {
        return false;
    }
    g_hCrashEvent = crash.get();
    g_hReadyEvent = ready.get();
    g_hDoneEvent = done.get();
    g_hGoEvent = go.get();
    g_hStartedEvent = startDone.get();
    UniqueHandle job(MakeWriterJob());
    g_hWriterJob = job.get();
    // Without a job to be born in, the writer is made here, where the saver's end cannot cut its start short.
    const bool onStarter = CanStartInJob(job.get());
    const UniqueHandle starter(onStarter ? CreateThread(nullptr, 0, StartWriterThread, nullptr, 0, nullptr) : nullptr);
    if (onStarter ? !starter : !StartWriter()) {
        g_hCrashEvent = g_hReadyEvent = g_hDoneEvent = g_hGoEvent = g_hStartedEvent = g_hWriterJob = nullptr;
        g_block.hCrashEvent = g_block.hReadyEvent = g_block.hDoneEvent = nullptr;
        return false;
    }
    if (!onStarter) {
        StartFinished();
    }
    crash.release();
    ready.release();
    done.release();
    go.release();
    startDone.release();
    job.release();
    g_hFinishedEvent = finished.release();
    return true;
}

} // namespace

// See crashcatch/CrashCatch.h. Has the writer program beside this library started from a thread of its own and
// returns without waiting for it; the writer goes on once the calling thread's message loop has handled its
// waiting messages, or at a crash. Returns
// true once the crash filter is installed; false, with nothing installed, when the reports could not be written (no
// writer program beside this library, or no dbghelp.dll in the system folder, among others). Once installed, a
// further call changes nothing (the writer may have read the folder already) and returns true.
extern "C" bool WINAPI CCInit(DWORD folderId, DWORD reserved1, DWORD reserved2, DWORD reserved3) {
    if (reserved1 != 0 || reserved2 != 0 || reserved3 != 0 || (folderId & ~kFolderIdMask) != 0) {
        return false;
    }
    if (g_bFilterInstalled) {
        return true;
    }
    wchar_t folder[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, static_cast<int>(folderId), nullptr, SHGFP_TYPE_CURRENT, folder)) ||
        lstrlenW(folder) + lstrlenW(kLogSubfolder) >= MAX_PATH) {
        return false;
    }
    // The writer reads the folder when it starts, so it is in place before the writer runs.
    lstrcpyW(g_block.szLogFolder, folder);
    lstrcatW(g_block.szLogFolder, kLogSubfolder);
    if (!PrepareWriter()) {
        return false;
    }
    if (SetTimer(nullptr, 0, USER_TIMER_MINIMUM, ReleaseWriterOnTimer) == 0) {
        ReleaseWriter();
    }
    g_pfnPreviousFilter = SetUnhandledExceptionFilter(ReportCrash);
    AddVectoredExceptionHandler(1, ReportOverflow);
    g_bFilterInstalled = true;
    return true;
}

static_assert(std::is_same_v<decltype(&CCInit), crashcatch::CCInitFn>, "CCInit as the saver calls it");
