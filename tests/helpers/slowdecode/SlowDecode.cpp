// Test library, copied beside a copy of the saver as its crash-report library. Its CCInit, called while the saver
// window is created, points the saver image's import slots of GDI+'s two file loaders at stand-ins that first
// record the call in "slowdecode.txt" beside this library ("load <file name> thread=<id>", the thread being
// "window" or "other"), then, for a file whose name holds
//   "slow"   take 6 s before loading it, as a photo of hundreds of megapixels takes on a slow machine;
//   "hold"   take 6 s holding the loader's lock, as a thread stopped inside a library's start or end would hold
//            it: a process end that let the libraries clean up would wait for it;
//   "fault"  write through a null pointer (an access violation in the thread that loads).
// With "realcrashcatch.dll" beside it (the saver's own crash library, renamed) it then starts that one as the saver
// would have, so the saver's crash reports are written as usual. With a file "slowstart" beside it too, that
// library's start of its writer process records "writer start thread=<window|other>", makes the process, and
// takes 6 s before it lets the process's first thread run, records "writer made" and returns: a process start on
// a slow machine, during which a process that ends leaves the new one half-made. With a file
// "nojoblist" beside it, that library finds no UpdateProcThreadAttribute, as on Windows before Vista.
#include <windows.h>
#include <gdiplus.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "crashcatch/CrashCatch.h"
#include "tests/helpers/BesideModule.h"
#include "tests/helpers/ImportSlot.h"

namespace {

constexpr DWORD kSlowMs = 6000;

HANDLE g_record = INVALID_HANDLE_VALUE;
DWORD g_windowThread = 0;
decltype(&Gdiplus::DllExports::GdipLoadImageFromFile) g_loadImage;
decltype(&Gdiplus::DllExports::GdipCreateBitmapFromFile) g_loadBitmap;
decltype(&CreateProcessW) g_createProcess;
decltype(&GetProcAddress) g_getProcAddress;

using LoaderLockFn = LONG(NTAPI*)(ULONG flags, ULONG* state, ULONG_PTR* cookie);
using LoaderUnlockFn = LONG(NTAPI*)(ULONG flags, ULONG_PTR cookie);

void HoldLoaderLock() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto lock =
        reinterpret_cast<LoaderLockFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
    const auto unlock =
        reinterpret_cast<LoaderUnlockFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
    ULONG_PTR cookie = 0;
    if (lock == nullptr || unlock == nullptr || lock(0, nullptr, &cookie) != 0)
        return;
    Sleep(kSlowMs);
    unlock(0, cookie);
}

const char* ThisThread() {
    return GetCurrentThreadId() == g_windowThread ? "window" : "other";
}

void Record(const char* line, int length) {
    DWORD written = 0;
    if (length > 0)
        WriteFile(g_record, line, static_cast<DWORD>(length), &written, nullptr);
}

void Stand(const WCHAR* path) {
    const WCHAR* slash = path != nullptr ? wcsrchr(path, L'\\') : nullptr;
    const WCHAR* name = slash != nullptr ? slash + 1 : (path != nullptr ? path : L"");
    char line[MAX_PATH + 40];
    Record(line, snprintf(line, sizeof(line), "load %ls thread=%s\n", name, ThisThread()));
    if (wcsstr(name, L"slow") != nullptr)
        Sleep(kSlowMs);
    if (wcsstr(name, L"hold") != nullptr)
        HoldLoaderLock();
    if (wcsstr(name, L"fault") != nullptr)
        *static_cast<volatile int*>(nullptr) = 1;
}

Gdiplus::GpStatus WINAPI LoadImageSlowly(const WCHAR* path, Gdiplus::GpImage** image) {
    Stand(path);
    return g_loadImage(path, image);
}

Gdiplus::GpStatus WINAPI LoadBitmapSlowly(const WCHAR* path, Gdiplus::GpBitmap** bitmap) {
    Stand(path);
    return g_loadBitmap(path, bitmap);
}

BOOL WINAPI CreateProcessSlowly(const WCHAR* program, WCHAR* commandLine, SECURITY_ATTRIBUTES* processAttributes,
                                SECURITY_ATTRIBUTES* threadAttributes, BOOL inheritHandles, DWORD flags,
                                void* environment, const WCHAR* folder, STARTUPINFOW* startup,
                                PROCESS_INFORMATION* started) {
    char line[48];
    Record(line, snprintf(line, sizeof(line), "writer start thread=%s\n", ThisThread()));
    const bool held = (flags & CREATE_SUSPENDED) == 0;
    const BOOL made = g_createProcess(program, commandLine, processAttributes, threadAttributes, inheritHandles,
                                      flags | CREATE_SUSPENDED, environment, folder, startup, started);
    Sleep(kSlowMs);
    if (made && held)
        ResumeThread(started->hThread);
    Record(line, snprintf(line, sizeof(line), "writer made\n"));
    return made;
}

FARPROC WINAPI GetProcAddressWithoutAttributes(HMODULE module, const char* name) {
    if (reinterpret_cast<ULONG_PTR>(name) > 0xFFFF && strcmp(name, "UpdateProcThreadAttribute") == 0) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return g_getProcAddress(module, name);
}

bool Beside(HMODULE self, const wchar_t* name) {
    wchar_t path[MAX_PATH];
    return beside::PathBeside(self, name, path) && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

// The crash-report library's entry. Stays loaded only on success.
extern "C" bool WINAPI CCInit(DWORD folderId, DWORD reserved1, DWORD reserved2, DWORD reserved3) {
    const HMODULE self = beside::ModuleHolding(reinterpret_cast<const void*>(&CCInit));
    wchar_t path[MAX_PATH];
    if (!beside::PathBeside(self, L"slowdecode.txt", path))
        return false;
    g_record = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (g_record == INVALID_HANDLE_VALUE)
        return false;
    g_windowThread = GetCurrentThreadId();
    if (!importslot::PatchOwn("gdiplus.dll", "GdipLoadImageFromFile", &LoadImageSlowly, &g_loadImage) ||
        !importslot::PatchOwn("gdiplus.dll", "GdipCreateBitmapFromFile", &LoadBitmapSlowly, &g_loadBitmap))
        return false;
    if (beside::PathBeside(self, L"realcrashcatch.dll", path) && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) {
        const HMODULE real = LoadLibraryW(path);
        if (real != nullptr && Beside(self, L"slowstart") &&
            !importslot::PatchIn(real, "kernel32.dll", "CreateProcessW", &CreateProcessSlowly, &g_createProcess))
            return false;
        if (real != nullptr && Beside(self, L"nojoblist") &&
            !importslot::PatchIn(real, "kernel32.dll", "GetProcAddress", &GetProcAddressWithoutAttributes,
                                 &g_getProcAddress))
            return false;
        const auto init = real != nullptr ? reinterpret_cast<crashcatch::CCInitFn>(
                                                reinterpret_cast<void*>(GetProcAddress(real, crashcatch::kInitName)))
                                          : nullptr;
        if (init == nullptr || !init(folderId, reserved1, reserved2, reserved3))
            return false;
    }
    return true;
}
