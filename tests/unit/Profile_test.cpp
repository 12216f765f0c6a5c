#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "UtilityTestFiles.h"
#include "utility/Profile.h"

namespace {

// A profile of its own per test, beside the process's singleton.
class FreshProfile : public utility::BasicProfile {};

class ProfileRead : public ::testing::Test {
protected:
    ScratchFolder folder;
    FreshProfile profile;
};

} // namespace

TEST_F(ProfileRead, ValuesAndTheirResults) {
    const std::string value300(300, 'v');
    struct Row {
        const char* name;
        const char* file; // null: no file at all
        std::string content;
        unsigned count;
        std::string out; // out starts as "previous"
    };
    const Row rows[] = {
        {"folder value", "a.ini", "[wallpaper]\r\nscreensave=C:\\pics\\holiday\r\n", 15, "C:\\pics\\holiday"},
        {"picture value", "b.ini", "[other]\r\nx=1\r\n[wallpaper]\r\nscreensave=C:\\a.jpg\r\n", 8, "C:\\a.jpg"},
        {"empty value", "c.ini", "[wallpaper]\r\nscreensave=\r\n", 0, "previous"},
        {"key missing", "d.ini", "[wallpaper]\r\nother=C:\\a.jpg\r\n", 0, "previous"},
        {"section missing", "e.ini", "[paper]\r\nscreensave=C:\\a.jpg\r\n", 0, "previous"},
        {"no file", nullptr, "", 0, "previous"},
        {"empty file", "f.ini", "", 0, "previous"},
        {"value of 300 bytes", "g.ini", "[wallpaper]\r\nscreensave=" + value300 + "\r\n", 255, value300.substr(0, 255)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        profile.strPath = folder.File(row.file ? row.file : "missing.ini");
        if (row.file) {
            WriteBytes(profile.strPath, row.content);
        }
        std::string out = "previous";
        EXPECT_EQ(profile.ReadScreenSavePath(out), row.count);
        EXPECT_EQ(out, row.out);
    }
}

TEST_F(ProfileRead, UnreadableFilesGiveNothingOrACutValue) {
    std::string binary;
    for (int i = 0; i < 2048; ++i) {
        binary += static_cast<char>((i * 7 + 1) % 256);
    }
    const std::string subfolder = folder.File("settings.ini");
    CreateDirectoryA(subfolder.c_str(), nullptr);
    struct Row {
        const char* name;
        std::string path;
    };
    const Row rows[] = {{"a folder", subfolder}, {"binary file", folder.File("binary.ini")}};
    WriteBytes(folder.File("binary.ini"), "[wallpaper]\nscreensave=" + binary);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        profile.strPath = row.path;
        std::string out = "previous";
        const unsigned count = profile.ReadScreenSavePath(out);
        EXPECT_LE(count, 255u);
        if (count == 0) {
            EXPECT_EQ(out, "previous");
        } else {
            EXPECT_EQ(out.size(), count);
        }
    }
}

TEST_F(ProfileRead, EachReadSeesTheFileAsItIsNow) {
    profile.strPath = folder.File("settings.ini");
    WriteBytes(profile.strPath, "[wallpaper]\r\nscreensave=C:\\first\r\n");
    std::string out;
    EXPECT_EQ(profile.ReadScreenSavePath(out), 8u);
    EXPECT_EQ(out, "C:\\first");
    WriteBytes(profile.strPath, "[wallpaper]\r\nscreensave=D:\\second one\r\n");
    EXPECT_EQ(profile.ReadScreenSavePath(out), 13u);
    EXPECT_EQ(out, "D:\\second one");
}

TEST(AppDataFolder, IsTheExistingFolderWithOneTrailingSeparator) {
    const std::string folder = utility::AppDataFolder();
    ASSERT_GE(folder.size(), 2u);
    EXPECT_EQ(folder.back(), '\\');
    EXPECT_NE(folder[folder.size() - 2], '\\');
    const DWORD attributes = GetFileAttributesA(folder.substr(0, folder.size() - 1).c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}
