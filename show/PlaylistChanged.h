#pragma once

// True when the playlist file's first name differs from the first name of the playlist that the current picture
// show's image list was built from. A file without names is no change: the show goes on with its list.
bool PlaylistChanged();
