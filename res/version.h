#pragma once

// Version and identity: the one place the saver's and the crash library's version resources, the installer
// packages and the portable archive (tools/package) take them from. Both spellings of the version must agree.
#define ZEL_VERSION_NUMBERS 1, 0, 0, 0
#define ZEL_VERSION_TEXT "1.0.0.0"
#define ZEL_PRODUCT_NAME "ZelWallPaper"
#define ZEL_PUBLISHER "ZelWallPaper"
#define ZEL_COPYRIGHT "Copyright (C) 2026 ZelWallPaper"
