// Test helpers' way into a running saver: loads a library from the helper's own folder into the other process
// and runs one of its thread routines there, on a copy of the caller's data.
#pragma once

#include <windows.h>

#include <psapi.h>

#include "tests/helpers/BesideModule.h"
#include "utility/Owner.h"

namespace remote {

constexpr DWORD kCallTimeoutMs = 30000;
constexpr DWORD kMaxModules = 1024;

// The other process's copy of the module named name, or null.
inline HMODULE FindModule(HANDLE process, const wchar_t* name) {
    static HMODULE modules[kMaxModules];
    DWORD needed = 0;
    if (!EnumProcessModules(process, modules, sizeof(modules), &needed))
        return nullptr;
    for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < kMaxModules; ++i) {
        wchar_t base[MAX_PATH];
        if (GetModuleBaseNameW(process, modules[i], base, MAX_PATH) != 0 && lstrcmpiW(base, name) == 0)
            return modules[i];
    }
    return nullptr;
}

// Runs routine, a thread routine of the module local in this process, at the same place of the other process's
// copy remote, on a copy of data; returns its exit code, or 0 when it did not run to its end.
inline DWORD Call(HANDLE process, HMODULE local, HMODULE remote, const void* routine, const void* data, SIZE_T size) {
    void* copy = VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (copy == nullptr)
        return 0;
    const ULONG_PTR offset = reinterpret_cast<ULONG_PTR>(routine) - reinterpret_cast<ULONG_PTR>(local);
    const auto start = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<ULONG_PTR>(remote) + offset);
    DWORD code = 0;
    bool running = false;
    if (WriteProcessMemory(process, copy, data, size, nullptr)) {
        utility::UniqueHandle thread(CreateRemoteThread(process, nullptr, 0, start, copy, 0, nullptr));
        running = thread.valid() && (WaitForSingleObject(thread.get(), kCallTimeoutMs) != WAIT_OBJECT_0 ||
                                     !GetExitCodeThread(thread.get(), &code));
    }
    // A call still running may yet read its data.
    if (!running)
        VirtualFreeEx(process, copy, 0, MEM_RELEASE);
    return running ? 0 : code;
}

// Loads library (a file name in this helper's folder) into the other process, unless it is there already, and
// runs its exported thread routine there on a copy of data; returns the routine's exit code, 0 on any failure.
inline DWORD RunInProcess(HANDLE process, const wchar_t* library, const char* routine, const void* data, SIZE_T size) {
    wchar_t path[MAX_PATH];
    if (!beside::PathBeside(nullptr, library, path))
        return 0;
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const auto load = reinterpret_cast<const void*>(GetProcAddress(kernel32, "LoadLibraryW"));
    const HMODULE remoteKernel32 = FindModule(process, L"kernel32.dll");
    if (load == nullptr || remoteKernel32 == nullptr)
        return 0;
    if (FindModule(process, library) == nullptr)
        Call(process, kernel32, remoteKernel32, load, path, sizeof(path));
    // Loaded here too, for the routine's place in the image; nothing of it runs in this process.
    const HMODULE local = LoadLibraryExW(path, nullptr, DONT_RESOLVE_DLL_REFERENCES);
    const HMODULE remoteCopy = FindModule(process, library);
    if (local == nullptr)
        return 0;
    const auto start = reinterpret_cast<const void*>(GetProcAddress(local, routine));
    const DWORD code =
        start != nullptr && remoteCopy != nullptr ? Call(process, local, remoteCopy, start, data, size) : 0;
    FreeLibrary(local);
    return code;
}

} // namespace remote
