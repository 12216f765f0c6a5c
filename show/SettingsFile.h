#pragma once

#include <string>

// Path of the wallpaper application's settings file under the user's application-data folder; false when the
// shell cannot give that folder.
bool WallpaperSettingsPath(std::string& path);
