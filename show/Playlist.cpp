#include "show/Playlist.h"

#include <algorithm>
#include <cstring>

std::size_t PlaylistSplitter::Feed(const char* data, std::size_t size, std::vector<std::string>& names,
                                   std::size_t limit) {
    std::size_t pos = 0;
    while (pos < size && names.size() < limit) {
        const void* found = std::memchr(data + pos, '#', size - pos);
        const std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : size;
        const std::size_t length = end - pos;
        // Only the bytes a name can hold are kept; one more tells an over-long entry apart.
        if (strEntry.size() <= kMaxPlaylistName)
            strEntry.append(data + pos, std::min(length, kMaxPlaylistName + 1 - strEntry.size()));
        nEntryLength += length;
        if (!found)
            return size;
        if (nEntryLength <= kMaxPlaylistName)
            names.emplace_back(strEntry.c_str());
        strEntry.clear();
        nEntryLength = 0;
        pos = end + 1;
    }
    return pos;
}

std::vector<std::string> SplitPlaylist(const char* data, std::size_t size) {
    std::vector<std::string> names;
    PlaylistSplitter().Feed(data, size, names);
    return names;
}
