#include <gtest/gtest.h>

#include <string>

#include "host/CommandLine.h"
#include "host/SaverMain.h"

namespace {

struct SwitchCase {
    const char* tail;
    SaverMode mode;
    uint32_t handle;
};

const char* ModeName(SaverMode mode) {
    switch (mode) {
        case SaverMode::FullScreen:
            return "FullScreen";
        case SaverMode::Preview:
            return "Preview";
        case SaverMode::Configure:
            return "Configure";
        case SaverMode::ConfigureWithoutParent:
            return "ConfigureWithoutParent";
        case SaverMode::ChangePassword:
            return "ChangePassword";
        case SaverMode::Unknown:
            return "Unknown";
    }
    return "?";
}

void ExpectSwitch(const SwitchCase& row) {
    SCOPED_TRACE(std::string("tail \"") + row.tail + "\"");
    const SaverSwitch got = ReadSwitch(row.tail);
    EXPECT_STREQ(ModeName(row.mode), ModeName(got.mode));
    EXPECT_EQ(row.handle, got.handle);
}

TEST(CommandLine, SwitchTable) {
    const SwitchCase rows[] = {
        // Nothing but separators: configure without a parent.
        {"", SaverMode::ConfigureWithoutParent, 0},
        {"/", SaverMode::ConfigureWithoutParent, 0},
        {" - ", SaverMode::ConfigureWithoutParent, 0},
        {"--//  -/", SaverMode::ConfigureWithoutParent, 0},
        // Full screen; whatever follows the letter is ignored.
        {"/S", SaverMode::FullScreen, 0},
        {"-s", SaverMode::FullScreen, 0},
        {"s", SaverMode::FullScreen, 0},
        {"-/ s", SaverMode::FullScreen, 0},
        {"/Screen", SaverMode::FullScreen, 0},
        {"/screensaver /p 12", SaverMode::FullScreen, 0},
        // Preview: spaces only, then digits.
        {"/p 1234", SaverMode::Preview, 1234},
        {"/p1234", SaverMode::Preview, 1234},
        {"/P    1234 trailing", SaverMode::Preview, 1234},
        {"/l 1234", SaverMode::Preview, 1234},
        {"-L1234", SaverMode::Preview, 1234},
        {"/p 0012", SaverMode::Preview, 12},
        {"/p", SaverMode::Preview, 0},
        {"/p:1234", SaverMode::Preview, 0},
        {"/p -1234", SaverMode::Preview, 0},
        {"/p\t1234", SaverMode::Preview, 0},
        {"/p +5", SaverMode::Preview, 0},
        {"/p 0x10", SaverMode::Preview, 0},
        // Configure: only "c:<handle>" names a parent.
        {"/c", SaverMode::Configure, 0},
        {"/C:1234", SaverMode::Configure, 1234},
        {"/c:1234", SaverMode::Configure, 1234},
        {"/c 1234", SaverMode::Configure, 0},
        {"/c: 1234", SaverMode::Configure, 0},
        {"/c:0", SaverMode::Configure, 0},
        {"/c:", SaverMode::Configure, 0},
        {"/c:77:88", SaverMode::Configure, 77},
        {"/configure", SaverMode::Configure, 0},
        // Change password.
        {"/a 1234", SaverMode::ChangePassword, 1234},
        {"/A", SaverMode::ChangePassword, 0},
        {"-a    99", SaverMode::ChangePassword, 99},
        {"/a:99", SaverMode::ChangePassword, 0},
        // Anything else, including a tab after a separator and bytes above 127.
        {"/x", SaverMode::Unknown, 0},
        {"/1", SaverMode::Unknown, 0},
        {"1234", SaverMode::Unknown, 0},
        {"/\ts", SaverMode::Unknown, 0},
        {"\ts", SaverMode::Unknown, 0},
        {":", SaverMode::Unknown, 0},
        {"\\s", SaverMode::Unknown, 0},
        {"/\xe9", SaverMode::Unknown, 0},
        {"\xff", SaverMode::Unknown, 0},
        {"\x80s", SaverMode::Unknown, 0},
        {"/\xd3\xf3", SaverMode::Unknown, 0},
    };
    for (const SwitchCase& row : rows)
        ExpectSwitch(row);
}

TEST(CommandLine, HandleValueWrapsAt32Bits) {
    const struct {
        const char* text;
        uint32_t value;
    } rows[] = {
        {"4294967295", 0xFFFFFFFFu},
        {"4294967296", 0},
        {"4294967300", 4},
        {"99999999999999999999", 1661992959u}, // 10^20 - 1 modulo 2^32
        {"000000000000000000000000000000042", 42},
        {"12:34", 12},
        {"12 34", 12},
        {"\xb3", 0}, // a byte above 127 is no digit, whatever the sign of char
        {"", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.value, ParseHandleValue(row.text));
        // The handle is the unsigned 32-bit value, never sign-extended on 64-bit Windows.
        EXPECT_EQ(static_cast<UINT_PTR>(row.value), reinterpret_cast<UINT_PTR>(ParseWindowHandle(row.text)));
    }
}

TEST(CommandLine, HugeTailsReadOnlyWhatTheSwitchNeeds) {
    std::string preview = "/p " + std::string(10000, '9');
    const SaverSwitch got = ReadSwitch(preview.c_str());
    EXPECT_EQ(SaverMode::Preview, got.mode);
    EXPECT_EQ(0xFFFFFFFFu, got.handle); // 10^10000 - 1 modulo 2^32
    std::string separators(10000, '/');
    EXPECT_EQ(SaverMode::ConfigureWithoutParent, ReadSwitch(separators.c_str()).mode);
    EXPECT_EQ(SaverMode::FullScreen, ReadSwitch((separators + "s" + std::string(10000, 'x')).c_str()).mode);
}

} // namespace
