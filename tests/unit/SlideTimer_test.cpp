#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "ShowTestFiles.h"
#include "host/ScreenSaver.h"
#include "show/PictureSaverProc.h"
#include "show/PictureScreenSave.h"
#include "utility/GdiplusInit.h"

// The slide timer's counting, tick by tick: the test sends WM_TIMER itself and no timer runs, so a slide change
// shows as a paint on a given tick, whatever the time.

namespace {

using Names = std::vector<std::string>;

int g_nPaints = 0;

// A window of the test's own: paints and ticks go to the saver procedure, and the paints are counted.
LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT:
            ++g_nPaints;
            return PictureSaverProc(window, message, wParam, lParam);
        case WM_TIMER:
            return PictureSaverProc(window, message, wParam, lParam);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// A folder show of three pictures on a visible window, its first slide painted, the count as a new run has it.
class SlideTimer : public ::testing::Test {
protected:
    void SetUp() override {
        utility::BasicGdiplusInit::Instance();
        folder = scratch.Path();
        for (const char* name : {"a.png", "b.png", "c.png"})
            ASSERT_TRUE(SaveSolid(folder + "\\" + name, 0xff0000, PictureFormat::Png));
        playlist.Write("a.png#b.png#c.png#");
        show.strImage = folder;
        show.BuildImageList(folder.c_str());
        g_pScreenSave = &show;
        g_nSlideTicks = 1;

        WNDCLASSA wc = {};
        wc.lpfnWndProc = CountingProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "ZelSlideTimerTest";
        RegisterClassA(&wc);
        window = CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP | WS_VISIBLE, 0, 0, 64, 48, nullptr, nullptr,
                                 wc.hInstance, nullptr);
        ASSERT_NE(nullptr, window);
        // Whatever the window system asks to paint at first is painted now, not during the ticks.
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        UpdateWindow(window);
        ASSERT_EQ(show.nNextIndex, 1u) << "the first slide was not painted";
        g_nPaints = 0;
    }
    void TearDown() override {
        if (window)
            DestroyWindow(window);
        g_pScreenSave = nullptr;
        g_nSlideTicks = 1;
    }

    // One tick of the timer with that identifier, then the paint it asked for; true when the window painted.
    bool Tick(WPARAM id = 1) {
        const int before = g_nPaints;
        EXPECT_EQ(SendMessageA(window, WM_TIMER, id, 0), 0);
        UpdateWindow(window);
        return g_nPaints != before;
    }
    // The ticks among the next count, numbered from 1, on which the window painted.
    std::vector<int> PaintingTicks(int count) {
        std::vector<int> painted;
        for (int tick = 1; tick <= count; ++tick) {
            if (Tick())
                painted.push_back(tick);
        }
        return painted;
    }

    ScratchFolder scratch;
    PlaylistFileGuard playlist;
    std::string folder;
    CPictureScreenSave show;
    HWND window = nullptr;
};

} // namespace

// The count starts at 1 and goes back to 1 at each change, which comes when it reaches 80: 79 ticks a slide.
TEST_F(SlideTimer, EverySlideStaysExactly79Ticks) {
    EXPECT_EQ(PaintingTicks(4 * 79), (std::vector<int>{79, 158, 237, 316}));
    EXPECT_EQ(g_nSlideTicks, 1);
    EXPECT_EQ(show.nNextIndex, 2u) << "each paint shows the next picture";
}

TEST_F(SlideTimer, OtherTimerIdentifiersChangeNothing) {
    EXPECT_TRUE(PaintingTicks(78).empty());
    // Not even a new first playlist entry is looked at.
    playlist.Write("c.png#a.png#");
    for (WPARAM id : {WPARAM(0), WPARAM(2), WPARAM(100), ~WPARAM(0)}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(Tick(id));
        EXPECT_EQ(g_nSlideTicks, 79);
        EXPECT_EQ(show.vecImages.size(), 3u);
    }
    EXPECT_TRUE(Tick());
    EXPECT_EQ(show.vecImages, (Names{folder + "\\c.png", folder + "\\a.png"}));
}

TEST_F(SlideTimer, ChangeFoundOnATickRepaintsAtOnceAndStartsTheCountAgain) {
    EXPECT_TRUE(PaintingTicks(30).empty());
    playlist.Write("c.png#a.png#");
    EXPECT_TRUE(Tick());
    EXPECT_EQ(show.vecImages, (Names{folder + "\\c.png", folder + "\\a.png"}));
    EXPECT_EQ(show.nNextIndex, 1u) << "the paint showed the rebuilt list's first picture";
    EXPECT_EQ(g_nSlideTicks, 1);
    EXPECT_EQ(PaintingTicks(2 * 79), (std::vector<int>{79, 158}));
}

// A tick of the slide timer's identifier can be sent to the window when no show runs; it only counts.
TEST(SlideTimerWithoutShow, TickOnlyCounts) {
    PlaylistFileGuard playlist;
    playlist.Write("a.png#");
    ASSERT_EQ(g_pScreenSave, nullptr);
    g_nSlideTicks = 1;
    EXPECT_EQ(PictureSaverProc(nullptr, WM_TIMER, 1, 0), 0);
    EXPECT_EQ(g_nSlideTicks, 2);
    g_nSlideTicks = 1;
}
