#pragma once

#include <windows.h>
#include <gdiplus.h>

#include <cstdio>
#include <utility>

namespace utility {

// The "no handle" value of kinds whose functions report failure with null: a null pointer, or 0 for handles that
// are numbers (Windows Installer's, say).
template <class Handle> constexpr Handle NullHandle() {
    return Handle{};
}

// The "no handle" value of kinds whose functions report failure with INVALID_HANDLE_VALUE. A function rather
// than a constant, because INVALID_HANDLE_VALUE is a cast that a template argument cannot hold.
inline HANDLE InvalidHandle() {
    return INVALID_HANDLE_VALUE;
}

// Owns one handle of a kind: Close releases it, Empty() is the kind's "no handle" value. Move-only: moving hands
// the handle over and leaves the source empty.
template <class Handle, auto Close, Handle (*Empty)() = NullHandle<Handle>> class BasicOwner {
public:
    constexpr BasicOwner() = default;
    explicit BasicOwner(Handle handle) : h(handle) {}
    BasicOwner(BasicOwner&& other) noexcept : h(other.release()) {}
    BasicOwner& operator=(BasicOwner&& other) noexcept {
        reset(other.release());
        return *this;
    }
    BasicOwner(const BasicOwner&) = delete;
    BasicOwner& operator=(const BasicOwner&) = delete;
    ~BasicOwner() { reset(); }

    Handle get() const { return h; }
    bool valid() const { return h != Empty(); }
    explicit operator bool() const { return valid(); }

    // Releases the handle held, if any, and takes on the given one.
    void reset(Handle handle = Empty()) {
        if (valid())
            Close(h);
        h = handle;
    }
    // Gives the handle up without releasing it.
    Handle release() { return std::exchange(h, Empty()); }
    // For a call that fills in a handle: releases the one held and hands out the emptied slot, so that whatever
    // the call leaves there is owned.
    Handle* put() {
        reset();
        return &h;
    }

private:
    Handle h = Empty();
};

using UniqueHandle = BasicOwner<HANDLE, &CloseHandle>;                    // threads, events, processes
using UniqueFileHandle = BasicOwner<HANDLE, &CloseHandle, InvalidHandle>; // CreateFile, tool-help snapshots
using UniqueRegKey = BasicOwner<HKEY, &RegCloseKey>;
using UniqueModule = BasicOwner<HMODULE, &FreeLibrary>; // LoadLibrary, not GetModuleHandle, which lends
using UniqueFindHandle = BasicOwner<HANDLE, &FindClose, InvalidHandle>;
using UniqueGdipImage = BasicOwner<Gdiplus::GpImage*, &Gdiplus::DllExports::GdipDisposeImage>;
using UniqueGdipGraphics = BasicOwner<Gdiplus::GpGraphics*, &Gdiplus::DllExports::GdipDeleteGraphics>;
template <class GdiObject> using UniqueGdiObject = BasicOwner<GdiObject, &DeleteObject>; // pens, brushes, bitmaps
using UniqueFile = BasicOwner<std::FILE*, &std::fclose>;

// Opens a key below HKEY_CURRENT_USER. key is emptied first and owns the key only when the open succeeded.
inline bool OpenUserKey(const char* path, REGSAM access, UniqueRegKey& key) {
    key.reset();
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, access, &opened) != ERROR_SUCCESS)
        return false;
    key.reset(opened);
    return true;
}

// One BeginPaint/EndPaint session of a window; it keeps the PAINTSTRUCT that EndPaint needs.
class PaintSession {
public:
    explicit PaintSession(HWND window) : hWnd(window), hDc(BeginPaint(window, &paint)) {}
    PaintSession(const PaintSession&) = delete;
    PaintSession& operator=(const PaintSession&) = delete;
    ~PaintSession() { reset(); }

    HDC dc() const { return hDc; }
    // Ends the session now; later calls do nothing.
    void reset() {
        if (hWnd)
            EndPaint(hWnd, &paint);
        hWnd = nullptr;
        hDc = nullptr;
    }

private:
    HWND hWnd;
    PAINTSTRUCT paint = {};
    HDC hDc;
};

// A device context from GetDC; it keeps the window that ReleaseDC needs (null: the whole screen).
class WindowDc {
public:
    explicit WindowDc(HWND window) : hWnd(window), hDc(GetDC(window)) {}
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    ~WindowDc() { ReleaseDC(hWnd, hDc); }

    HDC get() const { return hDc; }

private:
    HWND hWnd;
    HDC hDc;
};

} // namespace utility
