#pragma once

#include <windows.h>
#include <gdiplus.h>

#include "utility/Singleton.h"

namespace utility {

// Starts GDI+ for the process on first use and shuts it down with the run-time's exit processing.
class BasicGdiplusInit : public BasicSingleton<BasicGdiplusInit> {
protected:
    BasicGdiplusInit();
    ~BasicGdiplusInit() override;

private:
    Gdiplus::GdiplusStartupInput startupInput;
    ULONG_PTR nToken = 0;
};

} // namespace utility
