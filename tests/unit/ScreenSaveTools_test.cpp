#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "utility/ScreenSaveTools.h"

namespace {

const char kDesktop[] = "Control Panel\\Desktop";

// One registry value as it was: its type and bytes, or its absence.
struct SavedValue {
    std::string name;
    bool bPresent = false;
    DWORD type = 0;
    std::vector<BYTE> data;
};

SavedValue Save(HKEY key, const char* name) {
    SavedValue saved;
    saved.name = name;
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, &saved.type, nullptr, &size) == ERROR_SUCCESS) {
        saved.data.resize(size);
        saved.bPresent = RegQueryValueExA(key, name, nullptr, &saved.type, saved.data.data(), &size) == ERROR_SUCCESS;
        saved.data.resize(size);
    }
    return saved;
}

void Restore(HKEY key, const SavedValue& saved) {
    if (saved.bPresent) {
        RegSetValueExA(key, saved.name.c_str(), 0, saved.type, saved.data.data(),
                       static_cast<DWORD>(saved.data.size()));
    } else {
        RegDeleteValueA(key, saved.name.c_str());
    }
}

// The user's screen-saver settings are put back after every test.
class DisableScreenSaver : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kDesktop, 0, KEY_ALL_ACCESS, &desktop), ERROR_SUCCESS);
        SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &bWasActive, 0);
        saved = {Save(desktop, "SCRNSAVE.EXE"), Save(desktop, "ScreenSaveActive")};
    }
    void TearDown() override {
        if (!desktop) {
            return;
        }
        SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, bWasActive, nullptr, SPIF_UPDATEINIFILE);
        for (const SavedValue& value : saved) {
            Restore(desktop, value);
        }
        RegDeleteValueA(desktop, kSentinel);
        RegCloseKey(desktop);
    }

    std::string ReadText(const char* name, DWORD* type, DWORD* size) {
        char text[64] = {};
        *size = sizeof(text);
        if (RegQueryValueExA(desktop, name, nullptr, type, reinterpret_cast<BYTE*>(text), size) != ERROR_SUCCESS) {
            return "<missing>";
        }
        return text;
    }

    static constexpr const char* kSentinel = "ZelUtilityTestSentinel";
    HKEY desktop = nullptr;
    BOOL bWasActive = FALSE;
    std::vector<SavedValue> saved;
};

} // namespace

TEST_F(DisableScreenSaver, ClearsTheChoiceAndSwitchesTheSaverOffOnlyThere) {
    static const char other[] = "C:\\Windows\\system32\\other.scr";
    RegSetValueExA(desktop, "SCRNSAVE.EXE", 0, REG_SZ, reinterpret_cast<const BYTE*>(other), sizeof(other));
    RegSetValueExA(desktop, kSentinel, 0, REG_SZ, reinterpret_cast<const BYTE*>("keep"), 5);
    SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, SPIF_UPDATEINIFILE);

    // Twice: the second call must leave the same settings as the first.
    for (int call = 1; call <= 2; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        EXPECT_TRUE(CScreenSaveTools::Instance().DisableScreenSaver());

        DWORD type = 0, size = 0;
        EXPECT_EQ(ReadText("SCRNSAVE.EXE", &type, &size), " ");
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(size, 2u);

        // Written as the number 0; the system-parameter call that follows stores the text "0" itself.
        DWORD active = 1;
        size = sizeof(active);
        ASSERT_EQ(
            RegQueryValueExA(desktop, "ScreenSaveActive", nullptr, &type, reinterpret_cast<BYTE*>(&active), &size),
            ERROR_SUCCESS);
        if (type == REG_DWORD) {
            EXPECT_EQ(active, 0u);
        } else {
            EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&active), 1), "0");
        }

        BOOL bActive = TRUE;
        EXPECT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &bActive, 0));
        EXPECT_FALSE(bActive);
        EXPECT_EQ(ReadText(kSentinel, &type, &size), "keep");
    }
}

// With HKEY_CURRENT_USER pointed at an empty scratch key the Desktop key cannot be opened: nothing may be written
// under the root instead, and the call still succeeds.
TEST_F(DisableScreenSaver, WithoutTheDesktopKeyWritesNothingElsewhere) {
    const char scratchName[] = "Software\\ZelUtilityTestRoot";
    HKEY scratch = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CURRENT_USER, scratchName, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &scratch, nullptr),
        ERROR_SUCCESS);
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, scratch), ERROR_SUCCESS);

    const bool result = CScreenSaveTools::Instance().DisableScreenSaver();

    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    DWORD values = 99, subkeys = 99;
    RegQueryInfoKeyA(scratch, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(scratch);
    RegDeleteKeyA(HKEY_CURRENT_USER, scratchName);

    EXPECT_TRUE(result);
    EXPECT_EQ(values, 0u);
    EXPECT_EQ(subkeys, 0u);
}
