#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The longest playlist name; an entry of more bytes is left out, since a cut name would name another file.
constexpr std::size_t kMaxPlaylistName = 255;

// Splits the playlist file's bytes, fed piece by piece, into names: every entry ends with "#", a NUL ends its
// name early, text after the last "#" is no entry, nothing is trimmed.
class PlaylistSplitter {
public:
    // Appends the names completed by these bytes to names, stopping once names holds limit of them. Returns the
    // count of bytes used: size, unless the limit was reached first.
    std::size_t Feed(const char* data, std::size_t size, std::vector<std::string>& names,
                     std::size_t limit = static_cast<std::size_t>(-1));

private:
    std::string strEntry;         // the unfinished entry's first bytes, as many as a name can hold and one more
    std::size_t nEntryLength = 0; // all bytes of the unfinished entry so far
};

// The names of a whole playlist file.
std::vector<std::string> SplitPlaylist(const char* data, std::size_t size);
