#include "utility/Log.h"

#include <cstdarg>

#include "utility/PathParts.h"
#include "utility/Profile.h"

namespace utility {

namespace {

const long kLogSizeLimit = 5242880;

BasicLog* g_pLog = nullptr;

// RAII hold of the log's critical section.
class SectionHold {
public:
    explicit SectionHold(CRITICAL_SECTION& section) : section(section) { EnterCriticalSection(&section); }
    ~SectionHold() { LeaveCriticalSection(&section); }
    SectionHold(const SectionHold&) = delete;
    SectionHold& operator=(const SectionHold&) = delete;

private:
    CRITICAL_SECTION& section;
};

// Deletes the file when it has grown past the limit; a file of exactly the limit stays.
void DeleteIfOversized(const std::string& path) {
    long size = 0;
    {
        // Binary, so that the end position is the byte count.
        UniqueFile file(std::fopen(path.c_str(), "rb"));
        if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) {
            return;
        }
        size = std::ftell(file.get());
    }
    if (size > kLogSizeLimit) {
        DeleteFileA(path.c_str());
    }
}

} // namespace

void BasicLogFilter::Load(const std::string& logPath) {
    strKey = FileNamePart(logPath);
    strIniPath = DirectoryPart(logPath) + "\\log.ini";
    nMask = LogMaskFromValue(ReadMask());
}

int BasicLogFilter::ReadMask() {
    char value[32] = {};
    GetPrivateProfileStringA("filter", strKey.c_str(), "-1", value, sizeof(value), strIniPath.c_str());
    return ParseLogFilterValue(value);
}

BasicLog* BasicLog::Instance() {
    if (!g_pLog) {
        g_pLog = new BasicLog;
    }
    return g_pLog;
}

void BasicLog::DestroyInstance() {
    if (g_pLog) {
        g_pLog->Close();
        delete g_pLog;
        g_pLog = nullptr;
    }
}

BasicLog::BasicLog() {
    InitializeCriticalSection(&lock);
}

// The file is closed by Close, which DestroyInstance calls first; the stream owner only guards other paths.
BasicLog::~BasicLog() {
    pFile.reset();
    DeleteCriticalSection(&lock);
}

bool BasicLog::Open() {
    if (bOpened) {
        return false;
    }
    return OpenFile(AppDataFolder() + "ZelWallPaper\\WallPaper\\log\\screensaver.log");
}

bool BasicLog::OpenFile(const std::string& path) {
    if (bOpened) {
        return false;
    }
    strPath = path;
    DeleteIfOversized(strPath);
    // Text mode turns each record's "\n" into CR LF; fopen lets other processes open the file meanwhile.
    std::FILE* file = std::fopen(strPath.c_str(), "a+");
    if (!file) {
        return false;
    }
    {
        SectionHold hold(lock);
        pFile.reset(file);
        bOpened = true;
    }
    filter.Load(strPath);
    return true;
}

void BasicLog::Write(const char* sourceFile, int line, int level, const char* format, ...) {
    const char* sourceName = sourceFile ? LogSourceName(sourceFile) : nullptr;

    char message[kLogRecordSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    message[sizeof(message) - 1] = '\0';

    SYSTEMTIME now;
    GetLocalTime(&now);
    const LogTime time = {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};

    char record[kLogRecordSize];
    const std::size_t length = FormatLogRecord(record, sizeof(record), level, time, sourceName, line, message);

    if (!LogLevelPasses(level, filter.Mask())) {
        return;
    }
    SectionHold hold(lock);
    if (bOpened) {
        // Write and flush failures lose the record; the log stays open.
        std::fwrite(record, 1, length, pFile.get());
        std::fflush(pFile.get());
    }
}

void BasicLog::Close() {
    SectionHold hold(lock);
    if (pFile) {
        pFile.reset();
        bOpened = false;
    }
}

} // namespace utility
