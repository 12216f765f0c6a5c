#include "show/SettingsFile.h"

#include <windows.h>
#include <shlobj.h>

namespace {

constexpr char kSettingsFile[] = "\\ZelWallPaper\\WallPaper\\ZELWallPaper.ini";

} // namespace

bool WallpaperSettingsPath(std::string& path) {
    char folder[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathA(nullptr, folder, CSIDL_APPDATA, FALSE))
        return false;
    path = std::string(folder) + kSettingsFile;
    return true;
}
