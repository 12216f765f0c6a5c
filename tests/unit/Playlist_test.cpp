#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "show/FolderName.h"
#include "show/Playlist.h"

namespace {

using Names = std::vector<std::string>;

Names Split(const std::string& bytes) {
    return SplitPlaylist(bytes.data(), bytes.size());
}

} // namespace

TEST(PlaylistSplit, EntriesEndAtEveryHash) {
    const std::string name255(255, 'n');
    const std::string name256(256, 'n');
    struct Row {
        const char* name;
        std::string bytes;
        Names expected;
    };
    const Row rows[] = {
        {"two terminated names", "a.jpg#b.jpg#", {"a.jpg", "b.jpg"}},
        {"unterminated last entry dropped", "a.jpg#b.jpg", {"a.jpg"}},
        {"no hash at all", "a.jpg", {}},
        {"empty file", "", {}},
        {"only a hash", "#", {""}},
        {"empty entry in between", "a##b#", {"a", "", "b"}},
        {"line breaks stay in the names", "a.jpg#\r\nb.jpg#", {"a.jpg", "\r\nb.jpg"}},
        {"blanks are not trimmed", " a.jpg \t#", {" a.jpg \t"}},
        {"NUL ends the name", std::string("ab\0cd.jpg#e#", 12), {"ab", "e"}},
        {"NUL first gives an empty name", std::string("\0x#", 3), {""}},
        {"255 bytes kept whole", name255 + "#", {name255}},
        {"256 bytes left out", name256 + "#x#", {"x"}},
        {"256 bytes with an early NUL still left out", std::string("ab\0", 3) + std::string(253, 'c') + "#y#", {"y"}},
        {"duplicates stay", "a#a#", {"a", "a"}},
        {"high bytes pass unchanged", "\xe9t\xe9.jpg#", {"\xe9t\xe9.jpg"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Split(row.bytes), row.expected);
    }
}

// The change check reads the file in pieces and stops after the first name; every cut must give the same names.
TEST(PlaylistSplit, PiecesGiveTheSameNamesAsTheWhole) {
    std::string bytes =
        std::string(300, 'L') + "#first.jpg#" + std::string("x\0y", 3) + "##" + std::string(255, 'm') + "#tail";
    const Names whole = Split(bytes);
    ASSERT_EQ(whole.size(), 4u);
    for (std::size_t piece : {1u, 2u, 7u, 255u, 256u, 4096u}) {
        SCOPED_TRACE("piece of " + std::to_string(piece));
        PlaylistSplitter splitter;
        Names names;
        for (std::size_t pos = 0; pos < bytes.size(); pos += piece)
            EXPECT_EQ(splitter.Feed(bytes.data() + pos, std::min(piece, bytes.size() - pos), names),
                      std::min(piece, bytes.size() - pos));
        EXPECT_EQ(names, whole);

        PlaylistSplitter first;
        Names one;
        std::size_t pos = 0;
        while (one.empty() && pos < bytes.size()) {
            const std::size_t size = std::min(piece, bytes.size() - pos);
            const std::size_t used = first.Feed(bytes.data() + pos, size, one, 1);
            EXPECT_LE(used, size);
            pos += size;
        }
        EXPECT_EQ(one, Names{"first.jpg"});
    }
}

TEST(FolderName, NamesThatLeaveTheFolder) {
    struct Row {
        const char* name;
        bool leaves;
    };
    const Row rows[] = {
        {"a.jpg", false},
        {"", false},
        {"sub\\a.jpg", false},
        {"sub/a.jpg", false},
        {"..a.jpg", false},
        {"a..jpg", false},
        {"a.jpg..", false},
        {". .\\a.jpg", false},
        {".\\a.jpg", false},
        {"ab:c.jpg", false},
        {"\xe9t\xe9\\a.jpg", false},
        {"..", true},
        {"..\\a.jpg", true},
        {"../a.jpg", true},
        {"sub\\..\\..\\a.jpg", true},
        {"sub/..", true},
        {".. \\a.jpg", true},
        {"...\\a.jpg", true},
        {"C:\\a.jpg", true},
        {"c:a.jpg", true},
        {"x:y.jpg", true},
        {"\\a.jpg", true},
        {"/a.jpg", true},
        {"\\\\server\\share\\a.jpg", true},
        {"\\\\?\\C:\\a.jpg", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(NameLeavesFolder(row.name), row.leaves);
    }
}
