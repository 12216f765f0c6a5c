#include "show/PictureSaverProc.h"

#include <windows.h>
#include <gdiplus.h>
#include <shlwapi.h>

#include <string>

#include "host/ScreenSaver.h"
#include "show/CrashReporter.h"
#include "show/PictureScreenSave.h"
#include "show/PlaylistChanged.h"
#include "show/SlideDecoder.h"
#include "show/AppDataFiles.h"
#include "show/Widen.h"
#include "utility/GdiplusInit.h"
#include "utility/Log.h"
#include "utility/Owner.h"
#include "utility/Profile.h"
#include "utility/ScreenSaveTools.h"

CPictureScreenSave* g_pScreenSave = nullptr;
int g_nSlideTicks = 1;

namespace {

UINT_PTR g_nTimerId = 0;       // what SetTimer returned; 0 when no timer runs
RECT g_rcPaint = {0, 0, 0, 0}; // the rectangle the last paint or slide change used

constexpr UINT_PTR kSlideTimerId = 1;
// Posted by the worker once the slide a paint asked for is decoded.
constexpr UINT kSlideDecodedMessage = WM_APP + 1;
constexpr int kTicksPerSlide = 80; // a slide stays for 79 ticks of 100 ms, 7.9 s

// The primary display's rectangle in the window's client coordinates. The full-screen window covers the virtual
// screen, whose top-left corner is not the primary's when a display stands left of or above it; the primary's
// top-left is (0, 0) in screen coordinates. The preview keeps the size at its own origin, which covers it whole.
RECT PrimaryScreenRect(HWND window) {
    POINT origin = {0, 0};
    if (!g_bPreview)
        ScreenToClient(window, &origin);
    return {origin.x, origin.y, origin.x + GetSystemMetrics(SM_CXSCREEN), origin.y + GetSystemMetrics(SM_CYSCREEN)};
}

LRESULT OnCreate(HWND window) {
    // The crash reporter is optional: without it the saver runs the same.
    LoadCrashReporter();
    // A log that does not open drops its records itself; the run goes on without it.
    utility::BasicLog::Instance()->Open();

    std::string settingsPath;
    // An unknown application-data folder closes the saver as well, but a passing shell failure must not switch
    // the user's screen saver off.
    if (!WallpaperSettingsPath(settingsPath)) {
        PostMessageA(window, WM_CLOSE, 0, 0);
        return 0;
    }
    if (!PathFileExistsA(settingsPath.c_str())) {
        CScreenSaveTools::Instance().DisableScreenSaver();
        PostMessageA(window, WM_CLOSE, 0, 0);
        return 0;
    }
    utility::BasicProfile::Instance().strPath = settingsPath;
    utility::BasicGdiplusInit::Instance();
    g_pScreenSave = new CPictureScreenSave();
    // Init's result is not needed: with nothing to show it has already switched the system screen saver off, and
    // the window stays open all the same.
    g_pScreenSave->Init();
    if (g_pScreenSave->HasImages())
        g_nTimerId = SetTimer(window, kSlideTimerId, 100, nullptr);
    return 0;
}

// Folder mode hands the slide to the worker and draws nothing now: the window keeps what it shows until the slide
// is decoded (OnSlideDecoded). A single picture, decoded once in Init, is drawn here.
void PaintShow(HWND window, Gdiplus::GpGraphics* graphics) {
    std::string path;
    PictureLoader loader = PictureLoader::None;
    if (!g_pScreenSave->NextSlide(path, loader)) {
        g_pScreenSave->Draw(graphics, &g_rcPaint);
        return;
    }
    if (loader == PictureLoader::None)
        return;
    const std::wstring widePath = Widen(path);
    if (!CSlideDecoder::Instance().Ask(window, kSlideDecodedMessage, {widePath, loader, g_rcPaint}))
        CGdiImage::FromFile(widePath, loader).DrawStretched(graphics, g_rcPaint);
}

LRESULT OnPaint(HWND window) {
    utility::PaintSession paint(window);
    if (g_bPreview)
        GetClientRect(window, &g_rcPaint);
    else
        g_rcPaint = PrimaryScreenRect(window);
    utility::UniqueGdipGraphics graphics;
    // The status is not tested: after a failure Draw still runs, and GDI+ refuses to draw.
    Gdiplus::DllExports::GdipCreateFromHDC(paint.dc(), graphics.put());
    if (g_pScreenSave)
        PaintShow(window, graphics.get());
    // The graphics outlives the paint session on purpose: it is deleted after EndPaint.
    paint.reset();
    graphics.reset();
    return 0;
}

// Draws the decoded slide on the window's own device context (its class has CS_OWNDC: the one its paints get),
// over the rectangle of the paint that asked for it, and frees it; one that did not load draws nothing.
LRESULT OnSlideDecoded(HWND window) {
    RECT rect;
    const CGdiImage slide = CSlideDecoder::Instance().TakeDecoded(rect);
    if (!g_pScreenSave || !slide.Loaded())
        return 0;
    const utility::WindowDc dc(window);
    utility::UniqueGdipGraphics graphics;
    Gdiplus::DllExports::GdipCreateFromHDC(dc.get(), graphics.put());
    slide.DrawStretched(graphics.get(), rect);
    return 0;
}

LRESULT OnTimer(HWND window, WPARAM timerId) {
    if (timerId != kSlideTimerId)
        return 0;
    // Without a show (a tick of that identifier sent from outside the run) there is no list to rebuild; it counts.
    if (g_pScreenSave && PlaylistChanged(*g_pScreenSave)) {
        g_nSlideTicks = kTicksPerSlide;
        g_pScreenSave->BuildImageList(g_pScreenSave->strImage.c_str());
    } else {
        ++g_nSlideTicks;
    }
    if (g_nSlideTicks < kTicksPerSlide)
        return 0;
    g_nSlideTicks = 1;
    g_rcPaint = PrimaryScreenRect(window);
    InvalidateRect(window, &g_rcPaint, FALSE);
    return 0;
}

LRESULT OnDestroy(HWND window) {
    // A decode under way is not waited for: it runs out unseen, or the process ends first.
    if (CSlideDecoder::AnyBusy())
        CSlideDecoder::Instance().Stop();
    utility::BasicLog::DestroyInstance();
    if (g_nTimerId)
        KillTimer(window, g_nTimerId);
    if (g_pScreenSave) {
        delete g_pScreenSave;
        g_pScreenSave = nullptr;
    }
    // Last: a quit posted earlier would end any message loop the teardown ran. The host posts no quit of its own.
    PostQuitMessage(0);
    return 0;
}

} // namespace

bool SaverWorkerBusy() {
    return CSlideDecoder::AnyBusy();
}

LRESULT PictureSaverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            return OnCreate(window);
        case WM_PAINT:
            return OnPaint(window);
        case WM_TIMER:
            return OnTimer(window, wParam);
        case WM_DESTROY:
            return OnDestroy(window);
        case kSlideDecodedMessage:
            return OnSlideDecoded(window);
    }
    return DefaultSaverProc(window, message, wParam, lParam);
}
