#include "show/GdiImage.h"

#include <iterator>
#include <vector>

#include "show/ExifOrientation.h"

namespace {

// The steps that show a picture stored in each EXIF orientation (index 1 to 8) upright, index 0 being "none": a
// mirrored turn is a flip followed by a plain turn, as Wine's GDI+ turns the combined types (Rotate90FlipX,
// Rotate270FlipX) the other way round from what Windows documents for them.
struct UprightTurn {
    Gdiplus::RotateFlipType flip;
    Gdiplus::RotateFlipType turn;
};
constexpr UprightTurn kUprightTurns[] = {
    {Gdiplus::RotateNoneFlipNone, Gdiplus::RotateNoneFlipNone},
    {Gdiplus::RotateNoneFlipNone, Gdiplus::RotateNoneFlipNone},
    {Gdiplus::RotateNoneFlipX, Gdiplus::RotateNoneFlipNone},
    {Gdiplus::RotateNoneFlipNone, Gdiplus::Rotate180FlipNone},
    {Gdiplus::RotateNoneFlipY, Gdiplus::RotateNoneFlipNone},
    {Gdiplus::RotateNoneFlipX, Gdiplus::Rotate270FlipNone},
    {Gdiplus::RotateNoneFlipNone, Gdiplus::Rotate90FlipNone},
    {Gdiplus::RotateNoneFlipX, Gdiplus::Rotate90FlipNone},
    {Gdiplus::RotateNoneFlipNone, Gdiplus::Rotate270FlipNone},
};

// Read from the file itself rather than asked of GDI+, whose property items not every GDI+ fills for a JPEG.
unsigned FileOrientation(const std::wstring& path) {
    const utility::UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return 0;
    std::vector<unsigned char> head(kExifOrientationReadLimit);
    DWORD read = 0;
    if (!ReadFile(file.get(), head.data(), static_cast<DWORD>(head.size()), &read, nullptr))
        return 0;
    return ExifOrientation(head.data(), read);
}

} // namespace

CGdiImage CGdiImage::FromImageFile(const std::wstring& path) {
    CGdiImage loaded;
    // Whatever a failed load leaves behind is disposed of at once.
    if (Gdiplus::DllExports::GdipLoadImageFromFile(path.c_str(), loaded.image.put()) != Gdiplus::Ok)
        loaded.image.reset();
    loaded.TurnUpright(FileOrientation(path));
    return loaded;
}

CGdiImage CGdiImage::FromBitmapFile(const std::wstring& path) {
    CGdiImage loaded;
    Gdiplus::GpBitmap* bitmap = nullptr;
    const Gdiplus::GpStatus status = Gdiplus::DllExports::GdipCreateBitmapFromFile(path.c_str(), &bitmap);
    loaded.image.reset(bitmap);
    if (status != Gdiplus::Ok)
        loaded.image.reset();
    loaded.TurnUpright(FileOrientation(path));
    return loaded;
}

CGdiImage CGdiImage::FromFile(const std::wstring& path, PictureLoader loader) {
    switch (loader) {
        case PictureLoader::Image:
            return FromImageFile(path);
        case PictureLoader::Bitmap:
            return FromBitmapFile(path);
        case PictureLoader::None:
            break;
    }
    return CGdiImage();
}

void CGdiImage::TurnUpright(unsigned orientation, RotateFlipCall rotateFlip) {
    if (!image || orientation >= std::size(kUprightTurns))
        return;
    const UprightTurn& upright = kUprightTurns[orientation];
    const auto step = [&](Gdiplus::RotateFlipType type) {
        return type == Gdiplus::RotateNoneFlipNone || rotateFlip(image.get(), type) == Gdiplus::Ok;
    };
    // A failed step leaves the image as it was; the flip is its own inverse, so it undoes itself after a failed
    // turn.
    if (step(upright.flip) && !step(upright.turn) && !step(upright.flip))
        image.reset();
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
        static_cast<Gdiplus::REAL>(rect.right - rect.left), static_cast<Gdiplus::REAL>(rect.bottom - rect.top), 0.0f,
        0.0f, static_cast<Gdiplus::REAL>(width), static_cast<Gdiplus::REAL>(height), Gdiplus::UnitPixel, nullptr,
        nullptr, nullptr);
}

CGdiImage CGdiImage::StretchedTo(const RECT& rect) const {
    CGdiImage stretched;
    const INT width = rect.right - rect.left;
    const INT height = rect.bottom - rect.top;
    if (!image || width <= 0 || height <= 0)
        return stretched;
    Gdiplus::GpBitmap* bitmap = nullptr;
    const Gdiplus::GpStatus made =
        Gdiplus::DllExports::GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppPARGB, nullptr, &bitmap);
    stretched.image.reset(bitmap);
    if (made != Gdiplus::Ok) {
        stretched.image.reset();
        return stretched;
    }
    utility::UniqueGdipGraphics graphics;
    if (Gdiplus::DllExports::GdipGetImageGraphicsContext(stretched.image.get(), graphics.put()) != Gdiplus::Ok) {
        stretched.image.reset();
        return stretched;
    }
    DrawStretched(graphics.get(), {0, 0, width, height});
    return stretched;
}
