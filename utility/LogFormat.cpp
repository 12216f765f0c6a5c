/*
 * Turns a level, a time and a message into one line of text, and filter text into a level mask,
 * working only on its arguments. The lowest set bit of a level decides both its printed name and
 * whether a mask lets it through, so the two agree; ALL is compared first and bypasses the bits.
 * Filter text goes through ParseLogFilterValue, then LogMaskFromValue.
 */
#include "utility/LogFormat.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace utility {

namespace {

// The lowest of the four level bits of a level, 0 when it has none; ALL is handled by the callers.
int DecidingBit(int level) {
    const int bits = level & 0xF;
    // For level 6, binary 0110, this keeps the lowest set bit, 2.
    return bits & -bits;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

const char* LogLevelText(int level) {
    if (level == kLogLevelAll) {
        return "ALL";
    }
    switch (DecidingBit(level)) {
        case kLogLevelError:
            return "ERROR";
        case kLogLevelWarning:
            return "WARNING";
        case kLogLevelTrace:
            return "TRACE";
        case kLogLevelInfo:
            return "INFO";
        default:
            return "";
    }
}

bool LogLevelPasses(int level, int mask) {
    if (level == kLogLevelAll) {
        return true;
    }
    // A level with none of the four bits gives 0 here and is refused by every mask.
    return (DecidingBit(level) & mask) != 0;
}

// Returns a pointer into the argument, not a copy, so the result lives only as long as that
// string.
const char* LogSourceName(const char* sourceFile) {
    const char* slash = std::strrchr(sourceFile, '\\');
    return slash ? slash + 1 : sourceFile;
}

std::size_t FormatLogRecord(char* out, std::size_t size, int level, const LogTime& time, const char* sourceName,
                            int line, const char* message) {
    const char* text = LogLevelText(level);
    int length;
    if (sourceName) {
        length = std::snprintf(out, size, "[%s|%d-%d-%d %d:%d:%d(%s:%d)] %s\n", text, time.year, time.month, time.day,
                               time.hour, time.minute, time.second, sourceName, line, message);
    } else {
        length = std::snprintf(out, size, "[%s|%d-%d-%d %d:%d:%d] %s\n", text, time.year, time.month, time.day,
                               time.hour, time.minute, time.second, message);
    }
    // snprintf returns the length it needed, without the null: for size 1024, 1023 fits but 1024
    // does not.
    if (length >= 0 && static_cast<std::size_t>(length) < size) {
        return static_cast<std::size_t>(length);
    }
    // Too long for the buffer: keep what fits and end it as a line all the same.
    out[size - 2] = '\n';
    out[size - 1] = '\0';
    // The line end replaces the last kept character, so size must be at least 2.
    return size - 1;
}

int ParseLogFilterValue(const char* text) {
    while (IsBlank(*text)) {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    // Accumulated as a negative number, whose range includes INT_MIN.
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 - (*text - '0');
        // Checking after each digit stops long input before the wider type can overflow.
        if (value < INT_MIN) {
            return negative ? INT_MIN : INT_MAX;
        }
    }
    if (negative) {
        return static_cast<int>(value);
    }
    // 2147483648 accumulates to exactly INT_MIN, which passes the loop's check but has no positive
    // int, so it becomes INT_MAX.
    return value < -INT_MAX ? INT_MAX : static_cast<int>(-value);
}

// A value of 0 is kept as a mask, and then only ALL passes.
int LogMaskFromValue(int value) {
    return value < 0 ? kLogDefaultMask : value;
}

} // namespace utility
