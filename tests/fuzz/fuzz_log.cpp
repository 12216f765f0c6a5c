// Input: 1 byte record-buffer size selector, 4 bytes level, 4 bytes line, 1 byte flags, then NUL-separated texts:
// source file, message, path, filter value.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "utility/LogFormat.h"
#include "utility/PathParts.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

int ReadInt(const uint8_t* data) {
    uint32_t value;
    std::memcpy(&value, data, sizeof(value));
    return static_cast<int>(value);
}

void CheckRecord(std::size_t size, int level, int line, const std::string* source, const std::string& message) {
    using namespace utility;
    const LogTime time = {level, line, 12, 23, 59, 59};
    const char* name = source ? LogSourceName(source->c_str()) : nullptr;
    std::vector<char> out(size + 1, '\x7f');
    const std::size_t length = FormatLogRecord(out.data(), size, level, time, name, line, message.c_str());
    Check(length < size);
    Check(out[length] == '\0');
    Check(length >= 1 && out[length - 1] == '\n');
    Check(out[size] == '\x7f');
    Check(size < 3 || out[0] == '[');
    if (name) {
        Check(std::strchr(name, '\\') == nullptr);
    }
    LogLevelPasses(level, line);
}

void CheckPathParts(const std::string& path) {
    const std::string file = utility::FileNamePart(path);
    const std::string dir = utility::DirectoryPart(path);
    Check(file.find_first_of("\\/") == std::string::npos);
    if (path.find_first_of("\\/") == std::string::npos) {
        Check(file.empty() && dir.empty());
    } else {
        Check(dir.size() + 1 + file.size() == path.size());
        Check(path.compare(0, dir.size(), dir) == 0);
        Check(path.compare(dir.size() + 1, std::string::npos, file) == 0);
    }
}

void CheckFilterValue(std::string value) {
    value.resize(std::min<std::size_t>(value.size(), 31));
    const int parsed = utility::ParseLogFilterValue(value.c_str());
    errno = 0;
    long long expected = std::strtoll(value.c_str(), nullptr, 10);
    if (expected > INT_MAX) {
        expected = INT_MAX;
    } else if (expected < INT_MIN) {
        expected = INT_MIN;
    }
    Check(parsed == expected);
    Check(utility::LogMaskFromValue(parsed) >= 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 10) {
        return 0;
    }
    const std::size_t bufferSize = data[0] == 0 ? utility::kLogRecordSize : 2 + data[0] % 64;
    const int level = ReadInt(data + 1);
    const int line = ReadInt(data + 5);
    const bool withSource = (data[9] & 1) != 0;

    std::vector<std::string> texts(4);
    std::size_t index = 0;
    for (std::size_t i = 10; i < size; ++i) {
        if (data[i] == 0) {
            if (++index == texts.size()) {
                break;
            }
        } else {
            texts[index] += static_cast<char>(data[i]);
        }
    }

    CheckRecord(bufferSize, level, line, withSource ? &texts[0] : nullptr, texts[1]);
    CheckPathParts(texts[2]);
    CheckFilterValue(texts[3]);
    return 0;
}
