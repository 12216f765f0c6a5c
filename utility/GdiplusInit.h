#pragma once

#include <windows.h>
#include <gdiplus.h>

#include "utility/Singleton.h"

namespace utility {

// Starts GDI+ for the process on first use. The saver ends the process itself, so the destructor never runs there and
// GDI+ stays up until the process ends; a program that returns from main shuts it down on exit.
class BasicGdiplusInit : public BasicSingleton<BasicGdiplusInit> {
protected:
    BasicGdiplusInit();
    ~BasicGdiplusInit() override;

private:
    Gdiplus::GdiplusStartupInput startupInput;
    ULONG_PTR nToken = 0;
};

} // namespace utility
