#pragma once

#include <string>
#include <vector>

#include "show/AppDataFiles.h" // PlaylistPath

// All names of the playlist file at path, read in one block; none when the file is missing, empty, or shorter
// than its size said by the time it is read.
std::vector<std::string> ReadPlaylistFile(const std::string& path);

// The first name of the playlist file at path, reading no further than it ends; false when the file holds none.
bool ReadFirstPlaylistName(const std::string& path, std::string& name);
