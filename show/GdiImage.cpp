#include "show/GdiImage.h"

#include <utility>

CGdiImage CGdiImage::FromImageFile(const std::wstring& path) {
    CGdiImage image;
    if (Gdiplus::DllExports::GdipLoadImageFromFile(path.c_str(), &image.pNative) != Gdiplus::Ok)
        image.Reset();
    return image;
}

CGdiImage CGdiImage::FromBitmapFile(const std::wstring& path) {
    CGdiImage image;
    Gdiplus::GpBitmap* bitmap = nullptr;
    if (Gdiplus::DllExports::GdipCreateBitmapFromFile(path.c_str(), &bitmap) == Gdiplus::Ok)
        image.pNative = bitmap;
    else if (bitmap)
        Gdiplus::DllExports::GdipDisposeImage(bitmap);
    return image;
}

CGdiImage::~CGdiImage() {
    Reset();
}

CGdiImage::CGdiImage(CGdiImage&& other) noexcept : pNative(std::exchange(other.pNative, nullptr)) {}

CGdiImage& CGdiImage::operator=(CGdiImage&& other) noexcept {
    if (this != &other) {
        Reset();
        pNative = std::exchange(other.pNative, nullptr);
    }
    return *this;
}

void CGdiImage::Reset() {
    if (pNative)
        Gdiplus::DllExports::GdipDisposeImage(pNative);
    pNative = nullptr;
}

void CGdiImage::DrawStretched(Gdiplus::GpGraphics* graphics, const RECT& rect) const {
    if (!pNative)
        return;
    UINT height = 0;
    UINT width = 0;
    Gdiplus::DllExports::GdipGetImageHeight(pNative, &height);
    Gdiplus::DllExports::GdipGetImageWidth(pNative, &width);
    Gdiplus::DllExports::GdipDrawImageRectRect(
        graphics, pNative, static_cast<Gdiplus::REAL>(rect.left), static_cast<Gdiplus::REAL>(rect.top),
        static_cast<Gdiplus::REAL>(rect.right), static_cast<Gdiplus::REAL>(rect.bottom), 0.0f, 0.0f,
        static_cast<Gdiplus::REAL>(width), static_cast<Gdiplus::REAL>(height), Gdiplus::UnitPixel, nullptr, nullptr,
        nullptr);
}
