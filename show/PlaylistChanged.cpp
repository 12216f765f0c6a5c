#include "show/PlaylistChanged.h"

#include <string>

#include "show/PictureSaverProc.h"
#include "show/PictureScreenSave.h"
#include "show/PlaylistFile.h"

bool PlaylistChanged() {
    if (!g_pScreenSave)
        return false;
    std::string path;
    std::string firstName;
    // Runs ten times a second: only the file's first entry is read.
    if (!PlaylistPath(path) || !ReadFirstPlaylistName(path, firstName))
        return false;
    const std::vector<std::string>& builtFrom = g_pScreenSave->vecPlaylist;
    return builtFrom.empty() || builtFrom.front() != firstName;
}
