#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "host/ClosingRules.h"
#include "host/HostState.h"
#include "host/ScreenSaver.h"

namespace {

// A plain window of the test's own stands in for the saver window: DefaultSaverProc only posts to it and hands
// it to DefWindowProcA. Message-only, so that it needs no display.
class ClosingRules : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "ZelClosingRulesTest";
        RegisterClassA(&wc);
        window = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(nullptr, window);
        DrainCloses();
        ResetHostState();
    }

    void TearDown() override {
        DestroyWindow(window);
        ResetHostState();
    }

    static void ResetHostState() {
        g_bPreview = FALSE;
        g_bOlderWindows = FALSE;
        g_bCloseApproved = FALSE;
        g_bVerifying = FALSE;
        g_uAutoPlayMsg = 0;
        g_pfnVerifyPassword = nullptr;
        g_nAcLineStatus = kAcLineStatusUnknown;
        g_dwLastVerifyEnd = kNoVerifyYet;
        GetCursorPos(&g_ptMouseRef);
    }

    // Whether a WM_CLOSE was posted to the window since the last call.
    bool DrainCloses() {
        bool posted = false;
        MSG msg;
        while (PeekMessageA(&msg, window, WM_CLOSE, WM_CLOSE, PM_REMOVE))
            posted = true;
        return posted;
    }

    bool Closes(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        DefaultSaverProc(window, message, wParam, lParam);
        return DrainCloses();
    }

    HWND window = nullptr;
};

TEST_F(ClosingRules, InputPressesCloseReleasesDoNot) {
    const struct {
        const char* name;
        UINT message;
        bool closes;
    } rows[] = {
        {"WM_KEYDOWN", WM_KEYDOWN, true},
        {"WM_SYSKEYDOWN", WM_SYSKEYDOWN, true},
        {"WM_LBUTTONDOWN", WM_LBUTTONDOWN, true},
        {"WM_RBUTTONDOWN", WM_RBUTTONDOWN, true},
        {"WM_MBUTTONDOWN", WM_MBUTTONDOWN, true},
        {"WM_KEYUP", WM_KEYUP, false},
        {"WM_SYSKEYUP", WM_SYSKEYUP, false},
        {"WM_CHAR", WM_CHAR, false},
        {"WM_LBUTTONUP", WM_LBUTTONUP, false},
        {"WM_RBUTTONUP", WM_RBUTTONUP, false},
        {"WM_MBUTTONUP", WM_MBUTTONUP, false},
        {"WM_LBUTTONDBLCLK", WM_LBUTTONDBLCLK, false},
        {"WM_RBUTTONDBLCLK", WM_RBUTTONDBLCLK, false},
        {"WM_MBUTTONDBLCLK", WM_MBUTTONDBLCLK, false},
        {"WM_XBUTTONDOWN", WM_XBUTTONDOWN, false},
        {"WM_MOUSEWHEEL", WM_MOUSEWHEEL, false},
        {"WM_MOUSEHWHEEL", WM_MOUSEHWHEEL, false},
        {"WM_ACTIVATE", WM_ACTIVATE, false},
        {"WM_NCACTIVATE", WM_NCACTIVATE, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.closes, Closes(row.message));
    }
}

TEST_F(ClosingRules, ActivationAndPowerMessages) {
    const struct {
        const char* name;
        UINT message;
        WPARAM wParam;
        bool closes;
    } rows[] = {
        {"WM_ACTIVATEAPP lost", WM_ACTIVATEAPP, 0, true},
        {"WM_ACTIVATEAPP gained", WM_ACTIVATEAPP, 1, false},
        {"WM_POWER 0", WM_POWER, 0, false},
        {"WM_POWER 1", WM_POWER, 1, false},
        {"WM_POWER 2", WM_POWER, 2, false},
        {"WM_POWER PWR_CRITICALRESUME", WM_POWER, PWR_CRITICALRESUME, true},
        {"WM_POWER 4", WM_POWER, 4, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.closes, Closes(row.message, row.wParam));
    }
}

TEST_F(ClosingRules, PowerBroadcastEvents) {
    for (WPARAM event = 0; event <= 25; ++event) {
        if (event == PBT_APMPOWERSTATUSCHANGE)
            continue; // depends on the AC line status, below
        const bool isResume = event == PBT_APMRESUMECRITICAL || event == PBT_APMRESUMESUSPEND ||
                              event == PBT_APMRESUMESTANDBY || event == PBT_APMRESUMEAUTOMATIC;
        SCOPED_TRACE("event " + std::to_string(event));
        EXPECT_TRUE(Closes(WM_POWERBROADCAST, event, 0));
        // Only the resume events are excused when the resume follows a failure.
        EXPECT_EQ(!isResume, Closes(WM_POWERBROADCAST, event, PBTF_APMRESUMEFROMFAILURE));
        EXPECT_EQ(!isResume, Closes(WM_POWERBROADCAST, event, 0xFFFFFFFF));
        EXPECT_TRUE(Closes(WM_POWERBROADCAST, event, 2)); // only bit 0 counts
    }
}

TEST_F(ClosingRules, PowerStatusChangeClosesOnlyWhenTheAcLineChanged) {
    SYSTEM_POWER_STATUS power = {};
    const BYTE now = GetSystemPowerStatus(&power) ? power.ACLineStatus : kAcLineStatusUnknown;

    g_nAcLineStatus = now;
    EXPECT_FALSE(Closes(WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE));
    EXPECT_EQ(now, g_nAcLineStatus);

    g_nAcLineStatus = static_cast<BYTE>(now ^ 1);
    EXPECT_TRUE(Closes(WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE));
    EXPECT_EQ(now, g_nAcLineStatus); // the change is remembered, so it closes once
    EXPECT_FALSE(Closes(WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE));
}

// The rule measures the cursor from the reference, never the coordinates the message carries; the reference is
// placed around the cursor instead of moving the cursor, which the display may not allow.
TEST_F(ClosingRules, MouseMoveThreshold) {
    POINT cursor = {};
    ASSERT_TRUE(GetCursorPos(&cursor));
    const struct {
        const char* name;
        LONG dx, dy;
        bool closes;
    } rows[] = {
        {"at the reference", 0, 0, false}, {"2 right 2 down", 2, 2, false}, {"4 left", -4, 0, false},
        {"1 left 3 up", -1, -3, false},    {"3 right 2 down", 3, 2, true},  {"5 up", 0, -5, true},
        {"3 left 2 up", -3, -2, true},     {"far away", 5000, -5000, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        g_ptMouseRef = {cursor.x - row.dx, cursor.y - row.dy};
        const POINT before = g_ptMouseRef;
        const LPARAM elsewhere = MAKELPARAM(cursor.x + 100, cursor.y + 100); // ignored by the rule
        EXPECT_EQ(row.closes, Closes(WM_MOUSEMOVE, 0, elsewhere));
        const POINT expected = row.closes ? cursor : before;
        EXPECT_EQ(expected.x, g_ptMouseRef.x);
        EXPECT_EQ(expected.y, g_ptMouseRef.y);
    }
}

TEST_F(ClosingRules, SetCursorIsAnsweredHere) {
    EXPECT_EQ(1, DefaultSaverProc(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), HTCLIENT));
    g_bPreview = TRUE;
    EXPECT_EQ(DefWindowProcA(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), HTCLIENT),
              DefaultSaverProc(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), HTCLIENT));
}

TEST_F(ClosingRules, NoRuleInPreviewAfterApprovalOrDuringVerification) {
    const struct {
        const char* name;
        BOOL* flag;
    } states[] = {{"preview", &g_bPreview}, {"close approved", &g_bCloseApproved}, {"verifying", &g_bVerifying}};
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        *state.flag = TRUE;
        g_ptMouseRef = {-10000, -10000};
        EXPECT_FALSE(Closes(WM_KEYDOWN));
        EXPECT_FALSE(Closes(WM_LBUTTONDOWN));
        EXPECT_FALSE(Closes(WM_MOUSEMOVE));
        EXPECT_FALSE(Closes(WM_ACTIVATEAPP, 0));
        EXPECT_FALSE(Closes(WM_POWERBROADCAST, PBT_APMSUSPEND));
        *state.flag = FALSE;
    }
}

TEST_F(ClosingRules, CloseOnNewerWindowsGoesStraightToDestruction) {
    DefaultSaverProc(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(g_bCloseApproved);
}

TEST_F(ClosingRules, CloseOnOlderWindowsWithoutPasswordIsApproved) {
    g_bOlderWindows = TRUE;
    DefaultSaverProc(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(g_bCloseApproved);
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(ClosingRules, AutoPlayQueryClosesInEveryState) {
    g_uAutoPlayMsg = RegisterWindowMessageA("QueryCancelAutoPlay");
    g_bPreview = TRUE;
    EXPECT_EQ(0, DefaultSaverProc(window, g_uAutoPlayMsg, 0, 0));
    EXPECT_TRUE(DrainCloses());
}

} // namespace
