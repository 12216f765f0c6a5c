#pragma once

#include <windows.h>
#include <shlobj.h>

// What the saver and the crash library ZelCrashCatch.dll agree on: the entry point's signature, the folder the
// saver asks for, and the exit code of a run that a crash ended.
namespace crashcatch {

// CCInit(folderId, 0, 0, 0): folderId is the shell folder (a CSIDL value) under which
// "ZelWallPaper\WallPaper\log" receives the reports; the other three are reserved and must be 0. True once the
// crash filter is installed.
using CCInitFn = bool(WINAPI*)(DWORD folderId, DWORD reserved1, DWORD reserved2, DWORD reserved3);
constexpr char kInitName[] = "CCInit";

// The user's roaming application data, where the wallpaper application keeps its files.
constexpr DWORD kLogFolderId = CSIDL_APPDATA;

// The exit code of a run that an exception ended: the saver's exception guard ends it so, and so does the writer
// when it ends a crashed saver that did not end by itself.
constexpr UINT kCrashedExitCode = static_cast<UINT>(-1);

} // namespace crashcatch
