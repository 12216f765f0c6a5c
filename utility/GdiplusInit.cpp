#include "utility/GdiplusInit.h"

namespace utility {

BasicGdiplusInit::BasicGdiplusInit() {
    startupInput.GdiplusVersion = 1;
    startupInput.DebugEventCallback = nullptr;
    startupInput.SuppressBackgroundThread = FALSE;
    startupInput.SuppressExternalCodecs = FALSE;
    // A failed start is not reported: every later GDI+ call then fails on its own and nothing is drawn.
    Gdiplus::GdiplusStartup(&nToken, &startupInput, nullptr);
}

BasicGdiplusInit::~BasicGdiplusInit() {
    Gdiplus::GdiplusShutdown(nToken);
}

} // namespace utility
