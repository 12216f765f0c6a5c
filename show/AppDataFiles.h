#pragma once

#include <string>

// Paths of the wallpaper application's files under the user's application-data folder. Each gives false when
// the shell cannot name that folder: a path built on an empty folder would start with "\" and name another file.

// The folder text followed directly by relative, which starts with "\".
bool AppDataFilePath(const char* relative, std::string& path);

// The wallpaper application's settings file.
bool WallpaperSettingsPath(std::string& path);

// The playlist of the picture folder.
bool PlaylistPath(std::string& path);
