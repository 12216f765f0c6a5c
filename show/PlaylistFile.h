#pragma once

#include <string>
#include <vector>

// The playlist file's full path under the user's application-data folder; false when the shell cannot give the
// folder (there is then no playlist).
bool PlaylistPath(std::string& path);

// All names of the playlist file at path, read in one block; none when the file is missing, empty, or shorter
// than its size said by the time it is read.
std::vector<std::string> ReadPlaylistFile(const std::string& path);

// The first name of the playlist file at path, reading no further than it ends; false when the file holds none.
bool ReadFirstPlaylistName(const std::string& path, std::string& name);
