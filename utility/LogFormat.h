#pragma once

// The log's pure pieces, without Windows headers: level texts and the filter test, the record layout, and the
// reading of the filter value.

#include <cstddef>

namespace utility {

constexpr int kLogLevelError = 1;
constexpr int kLogLevelWarning = 2;
constexpr int kLogLevelTrace = 4;
constexpr int kLogLevelInfo = 8;
constexpr int kLogLevelAll = 0xFFFF;

// ERROR and WARNING: the mask without a filter file, or with a negative value in it.
constexpr int kLogDefaultMask = 3;

// Size of the message buffer and of the record buffer.
constexpr std::size_t kLogRecordSize = 1024;

// Local time of a record; month and day from 1, hour from 0 to 23.
struct LogTime {
    int year;
    int month;
    int day;
    int hour;
    int minute;
    int second;
};

// "ERROR", "WARNING", "TRACE", "INFO" by the lowest of the four level bits, "ALL" for kLogLevelAll, else "".
const char* LogLevelText(int level);

// Whether a record of this level is written under this mask.
bool LogLevelPasses(int level, int mask);

// The part of a source-file text after its last backslash, or the whole text.
const char* LogSourceName(const char* sourceFile);

// Writes the record "[level|Y-M-D h:m:s(source:line)] message\n" into out (layout without "(source:line)" when
// sourceName is null) and returns its length. A record longer than size - 1 is cut to size - 2 characters and
// its line end, so it always ends in "\n". size must be at least 2.
std::size_t FormatLogRecord(char* out, std::size_t size, int level, const LogTime& time, const char* sourceName,
                            int line, const char* message);

// The filter value read as atoi reads it (leading blanks, a sign, digits up to the first other character; 0
// without digits); values beyond the int range are clamped to it.
int ParseLogFilterValue(const char* text);

// The mask a filter value gives: a negative value means ERROR and WARNING.
int LogMaskFromValue(int value);

} // namespace utility
