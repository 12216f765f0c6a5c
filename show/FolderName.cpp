#include "show/FolderName.h"

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "..", or ".." followed by dots and blanks only: Windows trims those and so reads it as the parent.
bool IsParentComponent(const std::string& name, std::size_t begin, std::size_t end) {
    if (end - begin < 2 || name[begin] != '.' || name[begin + 1] != '.')
        return false;
    for (std::size_t i = begin + 2; i < end; ++i) {
        if (name[i] != '.' && name[i] != ' ')
            return false;
    }
    return true;
}

} // namespace

bool NameLeavesFolder(const std::string& name) {
    if (!name.empty() && IsSeparator(name[0]))
        return true;
    if (name.size() >= 2 && IsLetter(name[0]) && name[1] == ':')
        return true;
    // Splitting on every separator byte may also split a double-byte character whose second byte is "\"; that
    // can only find more components, never miss one Windows sees.
    std::size_t begin = 0;
    while (begin <= name.size()) {
        std::size_t end = begin;
        while (end < name.size() && !IsSeparator(name[end]))
            ++end;
        if (IsParentComponent(name, begin, end))
            return true;
        begin = end + 1;
    }
    return false;
}

std::string PathInFolder(const std::string& folder, const std::string& name) {
    return NameLeavesFolder(name) ? std::string() : folder + "\\" + name;
}
