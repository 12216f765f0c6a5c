// Yardstick for the idle cost of a running folder show, run by tools/bench beside the saver: a full-screen GDI+
// window whose 100 ms timer does only the per-tick work a show needs (ask the shell for the application-data
// folder, open the playlist, read it whole, close it) and nothing else. Given a picture path, it also shows the
// slide changes of a one-entry show: every 79 ticks it repaints, loading, stretching and freeing that picture.
#include <windows.h>
#include <gdiplus.h>

#include <string>

#include "show/AppDataFiles.h"
#include "show/Widen.h"
#include "utility/Owner.h"

namespace {

constexpr UINT_PTR kTimerId = 1;
std::wstring g_picture; // empty: no slide changes
int g_ticks = 1;

void DrawPicture(Gdiplus::GpGraphics* graphics) {
    Gdiplus::GpImage* image = nullptr;
    if (Gdiplus::DllExports::GdipLoadImageFromFile(g_picture.c_str(), &image) != Gdiplus::Ok)
        return;
    UINT width = 0, height = 0;
    Gdiplus::DllExports::GdipGetImageHeight(image, &height);
    Gdiplus::DllExports::GdipGetImageWidth(image, &width);
    Gdiplus::DllExports::GdipDrawImageRectRect(
        graphics, image, 0, 0, static_cast<Gdiplus::REAL>(GetSystemMetrics(SM_CXSCREEN)),
        static_cast<Gdiplus::REAL>(GetSystemMetrics(SM_CYSCREEN)), 0, 0, static_cast<Gdiplus::REAL>(width),
        static_cast<Gdiplus::REAL>(height), Gdiplus::UnitPixel, nullptr, nullptr, nullptr);
    Gdiplus::DllExports::GdipDisposeImage(image);
}

void ReadPlaylistOnce() {
    std::string path;
    if (!PlaylistPath(path))
        return;
    utility::UniqueFileHandle file(CreateFileA(path.c_str(), GENERIC_READ,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return;
    const DWORD size = GetFileSize(file.get(), nullptr);
    if (size == INVALID_FILE_SIZE)
        return;
    std::string bytes(size, '\0');
    DWORD got = 0;
    ReadFile(file.get(), &bytes[0], size, &got, nullptr);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TIMER:
            if (wParam != kTimerId)
                return 0;
            ReadPlaylistOnce();
            if (!g_picture.empty() && ++g_ticks >= 80) {
                g_ticks = 1;
                InvalidateRect(window, nullptr, FALSE);
            }
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            Gdiplus::GpGraphics* graphics = nullptr;
            Gdiplus::DllExports::GdipCreateFromHDC(dc, &graphics);
            if (!g_picture.empty())
                DrawPicture(graphics);
            EndPaint(window, &paint);
            Gdiplus::DllExports::GdipDeleteGraphics(graphics);
            return 0;
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    g_picture = Widen(commandLine);
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartup(&token, &input, nullptr);

    WNDCLASSA wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = "BareShowWindow";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(WS_EX_TOPMOST, wc.lpszClassName, "Bare show", WS_POPUP | WS_VISIBLE, 0, 0,
                                  GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr,
                                  instance, nullptr);
    if (!window)
        return 1;
    SetTimer(window, kTimerId, 100, nullptr);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return static_cast<int>(msg.wParam);
}
