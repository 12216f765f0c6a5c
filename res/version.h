#pragma once

// Version and identity shared by the saver's and the crash library's version resources.
#define ZEL_VERSION_NUMBERS 1, 0, 0, 0
#define ZEL_VERSION_TEXT "1.0.0.0"
#define ZEL_PRODUCT_NAME "ZelWallPaper"
#define ZEL_COPYRIGHT "Copyright (C) 2026 ZelWallPaper"
