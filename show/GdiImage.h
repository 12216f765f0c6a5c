#pragma once

#include <windows.h>
#include <gdiplus.h>

#include <string>

#include "show/PictureLoader.h"
#include "utility/Owner.h"

// Owns one GDI+ image, or none when its file could not be loaded; such an image draws nothing. A photo whose file
// records an EXIF orientation is turned upright once, as it is loaded.
class CGdiImage {
public:
    // GdipLoadImageFromFile: the image loader, for ".png", ".jpg" and ".jpeg".
    static CGdiImage FromImageFile(const std::wstring& path);
    // GdipCreateBitmapFromFile: the bitmap loader, for ".bmp".
    static CGdiImage FromBitmapFile(const std::wstring& path);
    // The file by the loader chosen for it; None loads nothing.
    static CGdiImage FromFile(const std::wstring& path, PictureLoader loader);

    bool Loaded() const { return image.valid(); }
    // GdipImageRotateFlip, or a stand-in for it.
    using RotateFlipCall = decltype(&Gdiplus::DllExports::GdipImageRotateFlip);
    // Turns the image upright from the EXIF orientation it is stored in (1 to 8; anything else: none), one GDI+
    // step at a time. A step that fails leaves the picture as stored: the step before it is undone, and an image
    // whose half-done turn cannot be undone is let go, as one that could not be loaded.
    void TurnUpright(unsigned orientation, RotateFlipCall rotateFlip = &Gdiplus::DllExports::GdipImageRotateFlip);
    // Stretches the whole image over rect without keeping its aspect ratio; failures stay inside GDI+.
    void DrawStretched(Gdiplus::GpGraphics* graphics, const RECT& rect) const;
    // A bitmap of rect's size holding what DrawStretched would draw over rect, so that drawing it there later is a
    // plain copy however large this image is. Empty when this one is, or when the bitmap cannot be made.
    CGdiImage StretchedTo(const RECT& rect) const;

private:
    utility::UniqueGdipImage image;
};
