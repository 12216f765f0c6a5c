#pragma once

// Scratch pictures, the playlist file and a drawing surface for the picture show's tests.

#include <windows.h>
#include <gdiplus.h>
#include <shlobj.h>

#include <string>
#include <utility>
#include <vector>

#include "UtilityTestFiles.h"
#include "show/PlaylistFile.h"

// The user's playlist file, put back as it was when the test ends.
class PlaylistFileGuard {
public:
    PlaylistFileGuard() {
        PlaylistPath(strPath);
        bExisted = GetFileAttributesA(strPath.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (bExisted)
            strSaved = ReadBytes(strPath);
        const std::string folder = strPath.substr(0, strPath.rfind('\\'));
        SHCreateDirectoryExA(nullptr, folder.c_str(), nullptr);
    }
    ~PlaylistFileGuard() {
        if (bExisted)
            WriteBytes(strPath, strSaved);
        else
            DeleteFileA(strPath.c_str());
    }
    PlaylistFileGuard(const PlaylistFileGuard&) = delete;
    PlaylistFileGuard& operator=(const PlaylistFileGuard&) = delete;

    void Write(const std::string& bytes) const { WriteBytes(strPath, bytes); }
    void Remove() const { DeleteFileA(strPath.c_str()); }
    const std::string& Path() const { return strPath; }

private:
    std::string strPath;
    bool bExisted = false;
    std::string strSaved;
};

enum class PictureFormat { Png, Jpeg, Bmp };

// Writes 32-bit pixels (0xRRGGBB, rows top to bottom) as a picture through GDI+'s own encoders. GDI+ must be running.
inline bool SavePixels(const std::string& path, int width, int height, std::vector<DWORD> pixels,
                       PictureFormat format) {
    static const CLSID encoders[] = {
        {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}},
        {0x557cf401, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}},
        {0x557cf400, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}},
    };
    for (DWORD& pixel : pixels)
        pixel |= 0xff000000;
    Gdiplus::GpBitmap* bitmap = nullptr;
    if (Gdiplus::DllExports::GdipCreateBitmapFromScan0(width, height, width * 4, PixelFormat32bppARGB,
                                                       reinterpret_cast<BYTE*>(pixels.data()), &bitmap) != Gdiplus::Ok)
        return false;
    const int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], length);
    const Gdiplus::Status status =
        Gdiplus::DllExports::GdipSaveImageToFile(bitmap, wide.c_str(), &encoders[static_cast<int>(format)], nullptr);
    Gdiplus::DllExports::GdipDisposeImage(bitmap);
    return status == Gdiplus::Ok;
}

// Writes a picture of upright bands of the given colours (0xRRGGBB), left to right. GDI+ must be running.
inline bool SavePicture(const std::string& path, int width, int height, const std::vector<DWORD>& colours,
                        PictureFormat format) {
    std::vector<DWORD> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] = colours[x * colours.size() / width];
    }
    return SavePixels(path, width, height, std::move(pixels), format);
}

// Writes a picture of four quadrants, each width by height pixels: top left, top right, bottom left, bottom right.
inline bool SaveQuadrants(const std::string& path, int width, int height, const DWORD (&colours)[4],
                          PictureFormat format) {
    std::vector<DWORD> pixels(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < 2 * height; ++y) {
        for (int x = 0; x < 2 * width; ++x)
            pixels[static_cast<std::size_t>(y) * 2 * width + x] = colours[(y >= height) * 2 + (x >= width)];
    }
    return SavePixels(path, 2 * width, 2 * height, std::move(pixels), format);
}

inline bool SaveSolid(const std::string& path, DWORD colour, PictureFormat format) {
    return SavePicture(path, 32, 24, {colour}, format);
}

// A 32-bit memory surface with a GDI+ Graphics on it, filled with one colour.
class Surface {
public:
    Surface(int width, int height, DWORD fill) : nWidth(width), nHeight(height) {
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&pBits), nullptr, 0);
        previous = SelectObject(dc, bitmap);
        Fill(fill);
        Gdiplus::DllExports::GdipCreateFromHDC(dc, &graphics);
    }
    ~Surface() {
        Gdiplus::DllExports::GdipDeleteGraphics(graphics);
        SelectObject(dc, previous);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    void Fill(DWORD colour) {
        GdiFlush();
        for (int i = 0; i < nWidth * nHeight; ++i)
            pBits[i] = colour;
    }
    // 0xRRGGBB of one pixel.
    DWORD Pixel(int x, int y) const {
        Gdiplus::DllExports::GdipFlush(graphics, Gdiplus::FlushIntentionSync);
        GdiFlush();
        return pBits[y * nWidth + x] & 0xffffff;
    }
    Gdiplus::GpGraphics* Graphics() const { return graphics; }
    RECT Rect() const { return {0, 0, nWidth, nHeight}; }

private:
    int nWidth;
    int nHeight;
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    DWORD* pBits = nullptr;
    Gdiplus::GpGraphics* graphics = nullptr;
};

// True when two colours differ by at most tolerance in every channel (JPEG shifts colours a little).
inline bool Near(DWORD a, DWORD b, int tolerance = 24) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
        if (d > tolerance || d < -tolerance)
            return false;
    }
    return true;
}
