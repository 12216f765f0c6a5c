#include "show/Widen.h"

#include <windows.h>

#include <climits>
#include <vector>

std::wstring Widen(const std::string& text) {
    if (text.empty() || text.size() > INT_MAX)
        return std::wstring();
    const int length = static_cast<int>(text.size());
    const int units = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    if (units <= 0)
        return std::wstring();
    std::vector<wchar_t> buffer(static_cast<std::size_t>(units) + 1);
    const int written = MultiByteToWideChar(CP_ACP, 0, text.data(), length, buffer.data(), units);
    if (written <= 0)
        return std::wstring();
    return std::wstring(buffer.data(), static_cast<std::size_t>(written));
}
