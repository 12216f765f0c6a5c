#include <gtest/gtest.h>

#include <windows.h>

#include <random>
#include <string>
#include <vector>

#include "ShowTestFiles.h"
#include "show/PictureScreenSave.h"
#include "show/Playlist.h"
#include "show/PlaylistChanged.h"
#include "utility/GdiplusInit.h"
#include "utility/Profile.h"

namespace {

using Names = std::vector<std::string>;

// A picture folder inside a scratch folder (so that "..\" names have somewhere to reach), and the playlist file.
class PictureFolder : public ::testing::Test {
protected:
    void SetUp() override {
        utility::BasicGdiplusInit::Instance();
        folder = scratch.File("pictures");
        CreateDirectoryA(folder.c_str(), nullptr);
    }
    std::string Picture(const std::string& name) const { return folder + "\\" + name; }
    void Touch(const std::string& name) const { WriteBytes(Picture(name), "x"); }

    ScratchFolder scratch;
    PlaylistFileGuard playlist;
    std::string folder;
};

} // namespace

TEST_F(PictureFolder, ImageListHoldsTheNamesThatExistInsideTheFolder) {
    Touch("a.jpg");
    Touch("b.png");
    CreateDirectoryA(Picture("sub").c_str(), nullptr);
    WriteBytes(scratch.File("outside.jpg"), "x");
    playlist.Write("missing.jpg#a.jpg#..\\outside.jpg#sub#a.jpg##b.png#" + scratch.File("outside.jpg") +
                   "#pictures\\..\\outside.jpg#");

    CPictureScreenSave show;
    show.nNextIndex = 3;
    show.BuildImageList(folder.c_str());

    EXPECT_EQ(show.vecImages,
              (Names{Picture("a.jpg"), Picture("sub"), Picture("a.jpg"), Picture(""), Picture("b.png")}));
    EXPECT_EQ(show.vecPlaylist.size(), 9u);
    EXPECT_EQ(show.nNextIndex, 0u);
    EXPECT_TRUE(show.HasImages());
}

TEST_F(PictureFolder, NullFolderOrNoPlaylistLeaveTheShowAsItIs) {
    Touch("a.jpg");
    playlist.Write("a.jpg#");
    CPictureScreenSave show;
    show.BuildImageList(folder.c_str());
    show.nNextIndex = 0;

    playlist.Write("other.jpg#");
    show.BuildImageList(nullptr);
    EXPECT_EQ(show.vecImages, Names{Picture("a.jpg")});
    EXPECT_EQ(show.vecPlaylist, Names{"a.jpg"});

    playlist.Remove();
    show.ReadPlaylist();
    EXPECT_TRUE(show.vecPlaylist.empty());
    show.BuildImageList(folder.c_str());
    EXPECT_TRUE(show.vecImages.empty());
    EXPECT_FALSE(show.HasImages());
}

TEST_F(PictureFolder, FolderEndingInASeparatorGivesDoubledSeparatorsAndNoFalseChange) {
    Touch("a.jpg");
    playlist.Write("a.jpg#");
    CPictureScreenSave show;
    const std::string withSeparator = folder + "\\";
    show.strImage = withSeparator;
    show.BuildImageList(withSeparator.c_str());
    EXPECT_EQ(show.vecImages, Names{withSeparator + "\\a.jpg"});
    EXPECT_FALSE(PlaylistChanged(show));
}

// Only a new first entry, or a first picture that arrives after the build, makes the show start again; a first
// picture that stays missing must not make every tick a change.
TEST_F(PictureFolder, PlaylistChangedFollowsTheFirstEntry) {
    Touch("a.jpg");
    Touch("b.jpg");
    const std::string longName(256, 'L');
    struct Row {
        const char* name;
        const char* builtFrom; // playlist when the list was built
        const char* arrives;   // picture written after the build, inside the picture folder; null: none
        const char* now;       // playlist at the check; null: no file
        bool changed;
    };
    const std::string longFirst = longName + "#a.jpg#";
    const Row rows[] = {
        {"unchanged", "a.jpg#b.jpg#", nullptr, "a.jpg#b.jpg#", false},
        {"later entries changed", "a.jpg#b.jpg#", nullptr, "a.jpg#c.jpg#d.jpg#", false},
        {"first entry changed", "a.jpg#b.jpg#", nullptr, "b.jpg#a.jpg#", true},
        {"first entry now unterminated", "a.jpg#b.jpg#", nullptr, "b.jpg", false},
        {"file emptied", "a.jpg#b.jpg#", nullptr, "", false},
        {"file deleted", "a.jpg#b.jpg#", nullptr, nullptr, false},
        {"first picture missing, unchanged", "gone.jpg#a.jpg#", nullptr, "gone.jpg#a.jpg#", false},
        {"every picture missing, unchanged", "gone.jpg#", nullptr, "gone.jpg#", false},
        {"every picture missing, first entry changed", "gone.jpg#", nullptr, "a.jpg#", true},
        {"built from no names, names now", "", nullptr, "a.jpg#", true},
        {"over-long entry is no first name", longFirst.c_str(), nullptr, "a.jpg#x#", false},
        {"case matters", "a.jpg#", nullptr, "A.jpg#", true},
        {"first picture arrives", "late.jpg#a.jpg#", "late.jpg", "late.jpg#a.jpg#", true},
        {"first picture arrives, every picture was missing", "late.jpg#", "late.jpg", "late.jpg#", true},
        {"later picture arrives", "a.jpg#late.jpg#", "late.jpg", "a.jpg#late.jpg#", false},
        {"later picture arrives, first still missing", "gone.jpg#late.jpg#", "late.jpg", "gone.jpg#late.jpg#", false},
        {"first picture arrives, file emptied", "late.jpg#", "late.jpg", "", false},
        {"first name reaching outside the folder arrives there", "..\\late.jpg#a.jpg#", "..\\late.jpg",
         "..\\late.jpg#a.jpg#", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CPictureScreenSave show;
        show.strImage = folder;
        playlist.Write(row.builtFrom);
        show.BuildImageList(folder.c_str());
        const Names images = show.vecImages;
        if (row.arrives)
            Touch(row.arrives);
        if (row.now)
            playlist.Write(row.now);
        else
            playlist.Remove();
        EXPECT_EQ(PlaylistChanged(show), row.changed);
        EXPECT_EQ(show.vecImages, images);
        if (row.changed) {
            // The timer rebuilds on a change; the rebuilt list is then current.
            show.BuildImageList(folder.c_str());
            EXPECT_FALSE(PlaylistChanged(show));
        }
        if (row.arrives)
            DeleteFileA(Picture(row.arrives).c_str());
    }
}

TEST_F(PictureFolder, RandomPlaylistOfSeveralMegabytesIsReadWhole) {
    std::mt19937 random(7);
    std::string bytes(3 * 1024 * 1024, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() % 64 == 0 ? '#' : random());
    playlist.Write(bytes);
    CPictureScreenSave show;
    show.ReadPlaylist();
    const Names expected = SplitPlaylist(bytes.data(), bytes.size());
    EXPECT_GT(expected.size(), 1000u);
    EXPECT_EQ(show.vecPlaylist, expected);
    show.BuildImageList(folder.c_str());
    EXPECT_EQ(show.vecPlaylist, expected);
}

namespace {

// The profile's settings file and the user's screen-saver values, all put back afterwards.
class PictureShowInit : public PictureFolder {
protected:
    struct Saved {
        const char* name;
        bool bPresent;
        DWORD type;
        std::vector<BYTE> data;
    };

    void SetUp() override {
        PictureFolder::SetUp();
        savedPath = utility::BasicProfile::Instance().strPath;
        utility::BasicProfile::Instance().strPath = scratch.File("ZELWallPaper.ini");
        RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_ALL_ACCESS, &desktop);
        for (const char* name : {"SCRNSAVE.EXE", "ScreenSaveActive"}) {
            Saved value = {name, false, 0, std::vector<BYTE>(512)};
            DWORD size = static_cast<DWORD>(value.data.size());
            value.bPresent =
                RegQueryValueExA(desktop, name, nullptr, &value.type, value.data.data(), &size) == ERROR_SUCCESS;
            value.data.resize(size);
            saved.push_back(value);
        }
        SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &bWasActive, 0);
    }
    void TearDown() override {
        utility::BasicProfile::Instance().strPath = savedPath;
        for (const Saved& value : saved) {
            if (value.bPresent)
                RegSetValueExA(desktop, value.name, 0, value.type, value.data.data(),
                               static_cast<DWORD>(value.data.size()));
            else
                RegDeleteValueA(desktop, value.name);
        }
        SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, bWasActive, nullptr, 0);
        RegCloseKey(desktop);
    }
    // Marks the user's screen saver, so that a switch-off shows.
    void ChooseScreenSaver() const {
        RegSetValueExA(desktop, "SCRNSAVE.EXE", 0, REG_SZ, reinterpret_cast<const BYTE*>("mine.scr"), 9);
    }
    bool SwitchedOff() const {
        char value[64] = {};
        DWORD size = sizeof(value) - 1;
        RegQueryValueExA(desktop, "SCRNSAVE.EXE", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
        return std::string(value) != "mine.scr";
    }
    void SetSource(const std::string& value) const {
        WriteBytes(utility::BasicProfile::Instance().strPath, "[wallpaper]\r\nscreensave=" + value + "\r\n");
    }

    HKEY desktop = nullptr;
    std::string savedPath;
    std::vector<Saved> saved;
    BOOL bWasActive = FALSE;
};

} // namespace

TEST_F(PictureShowInit, OutcomesBySource) {
    ASSERT_TRUE(SaveSolid(Picture("a.jpg"), 0xff0000, PictureFormat::Jpeg));
    ASSERT_TRUE(SaveSolid(Picture("b.png"), 0x00ff00, PictureFormat::Png));
    const std::string emptyFolder = scratch.File("empty");
    CreateDirectoryA(emptyFolder.c_str(), nullptr);
    struct Row {
        const char* name;
        std::string source;
        const char* playlist; // null: no playlist file
        bool result;
        bool picture; // pImage set and loaded
        bool folderMode;
        Names images;
        bool switchedOff;
    };
    const Row rows[] = {
        {"folder with pictures",
         folder,
         "a.jpg#b.png#",
         true,
         false,
         true,
         {Picture("a.jpg"), Picture("b.png")},
         false},
        {"folder without playlist", folder, nullptr, false, false, true, {}, true},
        {"folder without listed pictures", emptyFolder, "a.jpg#", false, false, true, {}, true},
        {"loadable picture", Picture("b.png"), "a.jpg#", true, true, false, {}, false},
        {"missing picture", Picture("none.png"), "a.jpg#", true, false, false, {}, false},
        {"empty value", "", "a.jpg#", true, false, false, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChooseScreenSaver();
        SetSource(row.source);
        if (row.playlist)
            playlist.Write(row.playlist);
        else
            playlist.Remove();
        CPictureScreenSave show;
        EXPECT_EQ(show.Init(), row.result);
        EXPECT_EQ(show.pImage == nullptr, row.folderMode);
        EXPECT_EQ(show.pImage && show.pImage->Loaded(), row.picture);
        EXPECT_EQ(show.strImage, row.folderMode ? row.source : std::string());
        EXPECT_EQ(show.vecImages, row.images);
        EXPECT_EQ(show.HasImages(), !row.images.empty());
        EXPECT_EQ(show.nNextIndex, 0u);
        EXPECT_EQ(SwitchedOff(), row.switchedOff);
    }
}
