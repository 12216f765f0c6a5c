#include "show/CrashReporter.h"

#include <windows.h>
#include <shlwapi.h>

#include "utility/Owner.h"
#include "utility/ProcAddress.h"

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

    utility::UniqueModule library(LoadLibraryW(path));
    if (!library)
        return false;
    auto init = utility::ProcAddress<CCInitFn>(library.get(), "CCInit");
    if (init && init(kAppDataFolderId, 0, 0, 0)) {
        library.release(); // a started reporter stays loaded until the process ends
        return true;
    }
    return false;
}
