// Input: the playlist file's bytes. The first byte also chooses the piece size for the piecewise split.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "show/FolderName.h"
#include "show/Playlist.h"

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// What a name that stays inside the folder can never hold.
bool PlainlyOutside(const std::string& name) {
    if (!name.empty() && IsSeparator(name[0]))
        return true;
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        return true;
    std::size_t begin = 0;
    while (begin <= name.size()) {
        std::size_t end = begin;
        while (end < name.size() && !IsSeparator(name[end]))
            ++end;
        if (name.compare(begin, end - begin, "..") == 0)
            return true;
        begin = end + 1;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::vector<std::string> names = SplitPlaylist(bytes, size);

    std::size_t hashes = 0;
    for (std::size_t i = 0; i < size; ++i)
        hashes += bytes[i] == '#';
    Check(names.size() <= hashes);
    for (const std::string& name : names) {
        Check(name.size() <= kMaxPlaylistName);
        Check(name.find('#') == std::string::npos && name.find('\0') == std::string::npos);
        const bool leaves = NameLeavesFolder(name);
        if (PlainlyOutside(name))
            Check(leaves);
    }

    // The change check feeds the file in pieces and stops after the first name: same names either way.
    const std::size_t piece = size ? 1 + data[0] % 64 : 1;
    PlaylistSplitter splitter;
    std::vector<std::string> pieced;
    for (std::size_t pos = 0; pos < size; pos += piece)
        Check(splitter.Feed(bytes + pos, std::min(piece, size - pos), pieced) == std::min(piece, size - pos));
    Check(pieced == names);

    PlaylistSplitter firstOnly;
    std::vector<std::string> first;
    for (std::size_t pos = 0; pos < size && first.empty(); pos += piece)
        Check(firstOnly.Feed(bytes + pos, std::min(piece, size - pos), first, 1) <= std::min(piece, size - pos));
    Check(first.size() == (names.empty() ? 0u : 1u));
    if (!names.empty())
        Check(first.front() == names.front());

    // Every name of the input as one whole, too, when it has no "#" of its own.
    const std::string whole(bytes, size);
    if (whole.find('#') == std::string::npos)
        NameLeavesFolder(whole);
    return 0;
}
