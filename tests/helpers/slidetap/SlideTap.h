// What the tapslides helper hands to slidetap.dll's TapSlides in the saver: the same layout in both.
#pragma once

#include <windows.h>

struct SlideTapRequest {
    ULONGLONG window;
    DWORD hold;
    wchar_t record[MAX_PATH];
};
