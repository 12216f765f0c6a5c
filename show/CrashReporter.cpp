#include "show/CrashReporter.h"

#include <windows.h>
#include <shlwapi.h>

namespace {

constexpr int kAppDataFolderId = 26; // CSIDL_APPDATA: where the reports go
using CCInitFn = bool(WINAPI*)(int, int, int, int);

} // namespace

bool LoadCrashReporter() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    PathRemoveFileSpecW(path);
    // Bounded append: a path that does not fit is cut and then simply fails to load.
    StrCatBuffW(path, L"\\ZelCrashCatch.dll", MAX_PATH);

    HMODULE library = LoadLibraryW(path);
    if (!library)
        return false;
    auto init = reinterpret_cast<CCInitFn>(reinterpret_cast<void*>(GetProcAddress(library, "CCInit")));
    if (init && init(kAppDataFolderId, 0, 0, 0))
        return true;
    FreeLibrary(library);
    return false;
}
