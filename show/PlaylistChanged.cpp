#include "show/PlaylistChanged.h"

#include <windows.h>
#include <shlwapi.h>

#include <string>

#include "show/FolderName.h"
#include "show/PictureScreenSave.h"
#include "show/PlaylistFile.h"

namespace {

// True when the playlist's first picture did not enter the image list at its last build and exists now. The
// wallpaper application may write the playlist before it has copied the picture. While the picture stays
// missing this costs one existence test per tick, and none once the list starts with it.
bool FirstPictureArrived(const CPictureScreenSave& show) {
    // A name outside the folder never enters the list, so its arrival would rebuild the list on every tick.
    const std::string path = PathInFolder(show.strImage, show.vecPlaylist.front());
    if (path.empty() || (!show.vecImages.empty() && show.vecImages.front() == path))
        return false;
    return PathFileExistsA(path.c_str()) != FALSE;
}

} // namespace

bool PlaylistChanged(const CPictureScreenSave& show) {
    std::string path;
    std::string firstName;
    // Runs ten times a second: only the file's first entry is read.
    if (!PlaylistPath(path) || !ReadFirstPlaylistName(path, firstName))
        return false;
    const std::vector<std::string>& builtFrom = show.vecPlaylist;
    if (builtFrom.empty() || builtFrom.front() != firstName)
        return true;
    return FirstPictureArrived(show);
}
