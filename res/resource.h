#pragma once

#define IDD_CONFIGURE 2003
#define IDC_PICTURE_SOURCE 2004
