#include "show/AppDataFiles.h"

#include <windows.h>
#include <shlobj.h>

bool AppDataFilePath(const char* relative, std::string& path) {
    char folder[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathA(nullptr, folder, CSIDL_APPDATA, FALSE))
        return false;
    path = std::string(folder) + relative;
    return true;
}

bool WallpaperSettingsPath(std::string& path) {
    return AppDataFilePath("\\ZelWallPaper\\WallPaper\\ZELWallPaper.ini", path);
}

bool PlaylistPath(std::string& path) {
    return AppDataFilePath("\\ZelWallPaper\\screensave\\config.zelss", path);
}
