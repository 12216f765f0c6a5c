#pragma once

#include <string>

#include "utility/Singleton.h"

namespace utility {

// The wallpaper application's settings file, read only.
class BasicProfile : public BasicSingleton<BasicProfile> {
public:
    // Full path of the settings file; set by the saver window on creation.
    std::string strPath;

    // Reads the picture or folder to show ([wallpaper] screensave, at most 255 bytes) into out and returns the
    // count of characters read; with 0 (nothing found, or an empty value) out keeps what it held.
    unsigned ReadScreenSavePath(std::string& out);

protected:
    BasicProfile() = default;
};

// The user's application-data folder followed by one "\"; "\" alone when the shell cannot give it.
std::string AppDataFolder();

} // namespace utility
