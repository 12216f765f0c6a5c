#include "show/CrashReporter.h"

#include <windows.h>
#include <shlwapi.h>

#include "crashcatch/CrashCatch.h"
#include "utility/Owner.h"
#include "utility/ProcAddress.h"

bool LoadCrashReporter() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    PathRemoveFileSpecW(path);
    // Bounded append: a path that does not fit is cut and then simply fails to load.
    StrCatBuffW(path, L"\\ZelCrashCatch.dll", MAX_PATH);

    utility::UniqueModule library(LoadLibraryW(path));
    if (!library)
        return false;
    auto init = utility::ProcAddress<crashcatch::CCInitFn>(library.get(), crashcatch::kInitName);
    if (init && init(crashcatch::kLogFolderId, 0, 0, 0)) {
        library.release(); // a started reporter stays loaded until the process ends
        return true;
    }
    return false;
}
