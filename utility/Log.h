#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

#include "utility/LogFormat.h"
#include "utility/Owner.h"

#if defined(__MINGW32__)
#define ZEL_PRINTF_FORMAT(formatIndex, firstArg) __attribute__((format(gnu_printf, formatIndex, firstArg)))
#else
#define ZEL_PRINTF_FORMAT(formatIndex, firstArg) __attribute__((format(printf, formatIndex, firstArg)))
#endif

namespace utility {

// Which levels the log writes, from "log.ini" beside the log file.
class BasicLogFilter {
public:
    // Reads the mask for the log file at logPath: key = its file name, file = "log.ini" in its folder.
    void Load(const std::string& logPath);
    // The raw value of the filter file: [filter] <key>, "-1" when missing, read as atoi reads it.
    int ReadMask();

    int Mask() const { return nMask; }

private:
    int nMask = kLogDefaultMask;
    std::string strIniPath;
    std::string strKey;
};

// The saver's log file "screensaver.log"; one instance on the heap, opened and destroyed by the saver window.
class BasicLog {
public:
    // wingdi.h defines ERROR as a macro, so that level cannot carry its own name here.
    static constexpr int ERR = kLogLevelError;
    static constexpr int WARNING = kLogLevelWarning;
    static constexpr int TRACE = kLogLevelTrace;
    static constexpr int INFO = kLogLevelInfo;
    static constexpr int ALL = kLogLevelAll;

    // The one log, created closed on first use.
    static BasicLog* Instance();
    // Closes and deletes the one log, if it exists.
    static void DestroyInstance();

    virtual ~BasicLog();
    BasicLog(const BasicLog&) = delete;
    BasicLog& operator=(const BasicLog&) = delete;

    // Opens the log under the application-data folder and loads its filter; false when already open or when the
    // file cannot be opened.
    bool Open();
    // The same for the log file at path.
    bool OpenFile(const std::string& path);
    // Appends one record, flushed at once, when the log is open and the filter passes its level. sourceFile may
    // be null; the message is cut at 1023 characters, the record at 1023 with its line end.
    void Write(const char* sourceFile, int line, int level, const char* format, ...) ZEL_PRINTF_FORMAT(5, 6);
    void Close();

    const std::string& Path() const { return strPath; }
    int Mask() const { return filter.Mask(); }

protected:
    BasicLog();

private:
    bool bOpened = false;
    std::string strPath;
    UniqueFile pFile;
    CRITICAL_SECTION lock;
    BasicLogFilter filter;
};

} // namespace utility
