#include "show/GdiImage.h"

CGdiImage CGdiImage::FromImageFile(const std::wstring& path) {
    CGdiImage loaded;
    // Whatever a failed load leaves behind is disposed of at once.
    if (Gdiplus::DllExports::GdipLoadImageFromFile(path.c_str(), loaded.image.put()) != Gdiplus::Ok)
        loaded.image.reset();
    return loaded;
}

CGdiImage CGdiImage::FromBitmapFile(const std::wstring& path) {
    CGdiImage loaded;
    Gdiplus::GpBitmap* bitmap = nullptr;
    const Gdiplus::GpStatus status = Gdiplus::DllExports::GdipCreateBitmapFromFile(path.c_str(), &bitmap);
    loaded.image.reset(bitmap);
    if (status != Gdiplus::Ok)
        loaded.image.reset();
    return loaded;
}

void CGdiImage::DrawStretched(Gdiplus::GpGraphics* graphics, const RECT& rect) const {
    if (!image)
        return;
    UINT height = 0;
    UINT width = 0;
    Gdiplus::DllExports::GdipGetImageHeight(image.get(), &height);
    Gdiplus::DllExports::GdipGetImageWidth(image.get(), &width);
    Gdiplus::DllExports::GdipDrawImageRectRect(
        graphics, image.get(), static_cast<Gdiplus::REAL>(rect.left), static_cast<Gdiplus::REAL>(rect.top),
        static_cast<Gdiplus::REAL>(rect.right), static_cast<Gdiplus::REAL>(rect.bottom), 0.0f, 0.0f,
        static_cast<Gdiplus::REAL>(width), static_cast<Gdiplus::REAL>(height), Gdiplus::UnitPixel, nullptr, nullptr,
        nullptr);
}
