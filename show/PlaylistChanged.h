#pragma once

class CPictureScreenSave;

// True when the image list of show is out of date: the playlist file's first name differs from the first name of
// the playlist the list was built from, or that first picture was missing at the build and exists now. A file
// without names is no change: the show goes on with its list.
bool PlaylistChanged(const CPictureScreenSave& show);
