#include "show/PlaylistFile.h"

#include <windows.h>

#include <cstdio>
#include <memory>

#include "show/Playlist.h"
#include "utility/Owner.h"

std::vector<std::string> ReadPlaylistFile(const std::string& path) {
    utility::UniqueFile file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return {};
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        return {};
    const long size = std::ftell(file.get());
    std::fseek(file.get(), 0, SEEK_SET);
    if (size <= 0)
        return {};
    // One block of the size taken above: a file that shrank meanwhile comes up short and gives nothing.
    std::unique_ptr<char[]> block(new char[static_cast<std::size_t>(size) + 1]());
    if (std::fread(block.get(), static_cast<std::size_t>(size), 1, file.get()) != 1)
        return {};
    return SplitPlaylist(block.get(), static_cast<std::size_t>(size));
}

bool ReadFirstPlaylistName(const std::string& path, std::string& name) {
    utility::UniqueFile file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    PlaylistSplitter splitter;
    std::vector<std::string> names;
    char chunk[4096];
    std::size_t got;
    while (names.empty() && (got = std::fread(chunk, 1, sizeof(chunk), file.get())) > 0)
        splitter.Feed(chunk, got, names, 1);
    if (names.empty())
        return false;
    name = names.front();
    return true;
}
