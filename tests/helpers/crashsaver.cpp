// Test helper: crashes a running saver from outside, with no help from the saver itself.
//   crashsaver [HWND [RECORD [overflow]]]   HWND: the saver window (default: the first "WindowsScreenSaverClass"
//                                window)
//                                RECORD: a file into which the saver itself records its first fault (the
//                                faultrecord.dll beside this helper is loaded into it for that)
//                                overflow: a stack overflow instead of the unmapped address (needs RECORD)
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

#include "tests/helpers/RemoteLibrary.h"
#include "tests/helpers/WhileAnswering.h"
#include "utility/Owner.h"

using utility::UniqueHandle;

namespace {

// Within the first 64 KiB, which Windows never maps.
constexpr DWORD_PTR kInvalidAddress = 0x1230;
constexpr UINT kAnswerTimeoutMs = 5000;
constexpr char kLibrary[] = "user32.dll";
constexpr char kFunction[] = "DefWindowProcA";
// A message the saver leaves to the default window procedure.
constexpr UINT kMessageWithoutMeaning = WM_APP + 0x77;

int Fail(const char* what) {
    printf("error=%s\ncode=%lu\n", what, GetLastError());
    return 1;
}

template <typename T> bool ReadAt(HANDLE process, ULONG_PTR address, T* value) {
    return ReadProcessMemory(process, reinterpret_cast<void*>(address), value, sizeof(T), nullptr) != FALSE;
}

// Whether the text at address in the other process is expected, terminator included. Import names are
// compared without regard to case, as the loader matches library names.
template <size_t N> bool NameAtIs(HANDLE process, ULONG_PTR address, const char (&expected)[N]) {
    char name[N] = {};
    return ReadAt(process, address, &name) && name[N - 1] == '\0' && _stricmp(name, expected) == 0;
}

// The address of the main image's import slot for kFunction of kLibrary in the other process, or 0.
ULONG_PTR FindImportSlot(HANDLE process) {
    HMODULE modules[1] = {};
    DWORD needed = 0;
    if (!EnumProcessModules(process, modules, sizeof(modules), &needed) || modules[0] == nullptr)
        return 0;
    const ULONG_PTR base = reinterpret_cast<ULONG_PTR>(modules[0]);
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS nt;
    if (!ReadAt(process, base, &dos) || !ReadAt(process, base + dos.e_lfanew, &nt))
        return 0;
    const IMAGE_DATA_DIRECTORY& imports = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (ULONG_PTR at = base + imports.VirtualAddress;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        IMAGE_IMPORT_DESCRIPTOR descriptor;
        if (!ReadAt(process, at, &descriptor) || descriptor.Name == 0)
            return 0;
        if (!NameAtIs(process, base + descriptor.Name, kLibrary))
            continue;
        const DWORD lookup = descriptor.OriginalFirstThunk ? descriptor.OriginalFirstThunk : descriptor.FirstThunk;
        for (ULONG_PTR i = 0;; ++i) {
            IMAGE_THUNK_DATA entry;
            if (!ReadAt(process, base + lookup + i * sizeof(entry), &entry) || entry.u1.AddressOfData == 0)
                break;
            if (IMAGE_SNAP_BY_ORDINAL(entry.u1.Ordinal))
                continue;
            const ULONG_PTR hint = base + static_cast<ULONG_PTR>(entry.u1.AddressOfData);
            if (NameAtIs(process, hint + sizeof(WORD), kFunction))
                return base + descriptor.FirstThunk + i * sizeof(entry);
        }
    }
}

bool WritePointer(HANDLE process, ULONG_PTR address, DWORD_PTR value) {
    void* target = reinterpret_cast<void*>(address);
    DWORD oldProtection = 0;
    if (!VirtualProtectEx(process, target, sizeof(value), PAGE_READWRITE, &oldProtection))
        return false;
    const bool written = WriteProcessMemory(process, target, &value, sizeof(value), nullptr) != FALSE;
    VirtualProtectEx(process, target, sizeof(value), oldProtection, &oldProtection);
    return written;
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
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    wchar_t* name = length > 0 && length < MAX_PATH ? wcsrchr(path, L'\\') : nullptr;
    if (name == nullptr || (name - path) + 20 >= MAX_PATH)
        return 0;
    lstrcpyW(name + 1, L"faultrecord.dll");
    const utility::UniqueModule local(LoadLibraryExW(path, nullptr, DONT_RESOLVE_DLL_REFERENCES));
    const HMODULE remoteCopy = remote::FindModule(process, L"faultrecord.dll");
    const auto routine = local ? reinterpret_cast<DWORD_PTR>(GetProcAddress(local.get(), "Overflow")) : 0;
    if (routine == 0 || remoteCopy == nullptr)
        return 0;
    return routine - reinterpret_cast<DWORD_PTR>(local.get()) + reinterpret_cast<DWORD_PTR>(remoteCopy);
}

// Whether the window answers within the time-out: only for a thread expected to have stopped, where waiting as
// WhileAnswering does would hold the crash for its whole stall time.
bool AnswersWithin(HWND window, UINT timeoutMs) {
    DWORD_PTR answer = 0;
    return SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, timeoutMs, &answer) != 0;
}

} // namespace

int main(int argc, char** argv) {
    HWND window = argc > 1 ? reinterpret_cast<HWND>(static_cast<UINT_PTR>(_strtoui64(argv[1], nullptr, 0)))
                           : FindWindowA("WindowsScreenSaverClass", nullptr);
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
    if (argc > 2 && !StartRecorder(process.get(), argv[2])) {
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
    if (!WritePointer(process.get(), slot, target)) {
        return Fail("write");
    }
    PostMessageA(window, kMessageWithoutMeaning, 0, 0);
    // A crashed thread pumps no more messages.
    if (AnswersWithin(window, kAnswerTimeoutMs)) {
        return Fail("the thread keeps running");
    }
    printf("pid=%lu\ntid=%lu\naddress=0x%llx\n", pid, tid, static_cast<unsigned long long>(kInvalidAddress));
    return 0;
}
