// Test helper: crashes a running saver from outside, with no help from the saver itself.
//   crashsaver HWND RECORD [overflow]   HWND: the saver window (0: the first "WindowsScreenSaverClass" window)
//                                RECORD: a file into which the saver itself records its first fault (the
//                                faultrecord.dll beside this helper is loaded into it for that)
//                                overflow: a stack overflow instead of the unmapped address
// The saver's import slot for DefWindowProcA is overwritten with an address that is never mapped (or with
// faultrecord.dll's endless recursion), and a posted
// message the saver leaves to that function follows: its window procedure then calls through a wild function
// pointer, as a corrupted pointer in the saver's own code would, from its own frames and with no system lock
// held. (Moving the thread's instruction pointer instead can catch it inside the system, holding locks the crash
// handling needs. The message loop's own calls cannot be used: the compiler keeps those addresses in registers.)
// The helper is built for the saver's own architecture, so both share the image layout.
// Prints key=value lines; exit code 0 on success.
#include <windows.h>

#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/helpers/BesideModule.h"
#include "tests/helpers/ImportSlot.h"
#include "tests/helpers/RemoteLibrary.h"
#include "tests/helpers/WhileAnswering.h"
#include "utility/Owner.h"

using utility::UniqueHandle;

namespace {

// Within the first 64 KiB, which Windows never maps.
constexpr DWORD_PTR kInvalidAddress = 0x1230;
constexpr ULONGLONG kFaultRecordMs = 120000;
constexpr DWORD kLookMs = 100;
constexpr char kLibrary[] = "user32.dll";
constexpr char kFunction[] = "DefWindowProcA";
// A message the saver leaves to the default window procedure.
constexpr UINT kMessageWithoutMeaning = WM_APP + 0x77;

int Fail(const char* what) {
    printf("error=%s\ncode=%lu\n", what, GetLastError());
    return 1;
}

// The address of the main image's import slot for kFunction of kLibrary in the other process, or 0.
ULONG_PTR FindImportSlot(HANDLE process) {
    HMODULE modules[1] = {};
    DWORD needed = 0;
    if (!EnumProcessModules(process, modules, sizeof(modules), &needed) || modules[0] == nullptr)
        return 0;
    return importslot::Find(process, reinterpret_cast<ULONG_PTR>(modules[0]), kLibrary, kFunction);
}

// Loads faultrecord.dll, from this helper's folder, into the other process and starts it recording into record.
bool StartRecorder(HANDLE process, const char* record) {
    wchar_t recordPath[MAX_PATH];
    return MultiByteToWideChar(CP_ACP, 0, record, -1, recordPath, MAX_PATH) != 0 &&
           remote::RunInProcess(process, L"faultrecord.dll", "StartRecording", recordPath, sizeof(recordPath)) == 1;
}

// The saver's copy of faultrecord.dll's Overflow, or 0.
DWORD_PTR RemoteOverflow(HANDLE process) {
    wchar_t path[MAX_PATH];
    if (!beside::PathBeside(nullptr, L"faultrecord.dll", path))
        return 0;
    const utility::UniqueModule local(LoadLibraryExW(path, nullptr, DONT_RESOLVE_DLL_REFERENCES));
    const HMODULE remoteCopy = remote::FindModule(process, L"faultrecord.dll");
    const auto routine = local ? reinterpret_cast<DWORD_PTR>(GetProcAddress(local.get(), "Overflow")) : 0;
    if (routine == 0 || remoteCopy == nullptr)
        return 0;
    return routine - reinterpret_cast<DWORD_PTR>(local.get()) + reinterpret_cast<DWORD_PTR>(remoteCopy);
}

// Whether the saver recorded a fault into record before its process ended; waits as long as the process runs and
// has recorded nothing, up to kFaultRecordMs, a bound reached only when no fault comes.
bool FaultRecorded(HANDLE process, const char* record) {
    const ULONGLONG deadline = GetTickCount64() + kFaultRecordMs;
    for (;;) {
        // Looked at after the end is seen, so that a record written just before it counts.
        const bool ended = WaitForSingleObject(process, kLookMs) != WAIT_TIMEOUT;
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (GetFileAttributesExA(record, GetFileExInfoStandard, &data) && (data.nFileSizeLow | data.nFileSizeHigh) != 0)
            return true;
        if (ended || GetTickCount64() >= deadline)
            return false;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: crashsaver HWND RECORD [overflow]\n");
        return 2;
    }
    HWND window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(_strtoui64(argv[1], nullptr, 0)));
    if (window == nullptr)
        window = FindWindowA("WindowsScreenSaverClass", nullptr);
    DWORD pid = 0;
    const DWORD tid = window != nullptr ? GetWindowThreadProcessId(window, &pid) : 0;
    if (tid == 0) {
        return Fail("no saver window");
    }
    UniqueHandle process(OpenProcess(PROCESS_CREATE_THREAD | PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE |
                                         PROCESS_QUERY_INFORMATION | SYNCHRONIZE,
                                     FALSE, pid));
    if (process.get() == nullptr) {
        return Fail("open");
    }
    WaitForInputIdle(process.get(), 10000);
    DWORD_PTR answer = 0;
    if (!answering::Send(window, WM_NULL, 0, 0, answer)) {
        return Fail("saver not answering");
    }
    if (!StartRecorder(process.get(), argv[2])) {
        return Fail("recorder");
    }
    const ULONG_PTR slot = FindImportSlot(process.get());
    if (slot == 0) {
        return Fail("no import slot");
    }
    const bool overflow = argc > 3 && strcmp(argv[3], "overflow") == 0;
    const DWORD_PTR target = overflow ? RemoteOverflow(process.get()) : kInvalidAddress;
    if (target == 0) {
        return Fail("no overflow routine");
    }
    if (!importslot::WritePointer(process.get(), slot, target)) {
        return Fail("write");
    }
    PostMessageA(window, kMessageWithoutMeaning, 0, 0);
    // The saver's own record of the fault, not a clock: the thread the record names is checked by the caller.
    if (!FaultRecorded(process.get(), argv[2])) {
        return Fail("no fault recorded");
    }
    printf("pid=%lu\ntid=%lu\naddress=0x%llx\n", pid, tid, static_cast<unsigned long long>(kInvalidAddress));
    return 0;
}
