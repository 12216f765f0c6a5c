#include "utility/Profile.h"

#include <windows.h>
#include <shlobj.h>

namespace utility {

unsigned BasicProfile::ReadScreenSavePath(std::string& out) {
    char value[256] = {};
    DWORD count = GetPrivateProfileStringA("wallpaper", "screensave", "", value, sizeof(value), strPath.c_str());
    if (count != 0) {
        out = value;
    }
    return count;
}

std::string AppDataFolder() {
    char folder[MAX_PATH] = {};
    // On failure the buffer stays empty and the result is "\" alone.
    SHGetSpecialFolderPathA(nullptr, folder, CSIDL_APPDATA, FALSE);
    // Appended to the string, not the buffer, so a folder text of any length keeps its separator whole.
    return std::string(folder) + "\\";
}

} // namespace utility
