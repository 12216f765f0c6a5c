#include "host/CommandLine.h"

namespace {

bool IsSeparator(char c) {
    return c == ' ' || c == '-' || c == '/';
}

const char* SkipSpaces(const char* text) {
    while (*text == ' ')
        ++text;
    return text;
}

} // namespace

uint32_t ParseHandleValue(const char* text) {
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10u + static_cast<uint32_t>(*text - '0');
    return value;
}

SaverSwitch ReadSwitch(const char* tail) {
    while (IsSeparator(*tail))
        ++tail;
    const char letter = *tail;
    const char* rest = letter ? tail + 1 : tail;
    switch (letter) {
        case '\0':
            return {SaverMode::ConfigureWithoutParent, 0};
        case 'S':
        case 's':
            return {SaverMode::FullScreen, 0};
        case 'P':
        case 'p':
        case 'L':
        case 'l':
            return {SaverMode::Preview, ParseHandleValue(SkipSpaces(rest))};
        case 'C':
        case 'c':
            // Only "c:<handle>" names a parent; "c <handle>" does not.
            return {SaverMode::Configure, *rest == ':' ? ParseHandleValue(rest + 1) : 0};
        case 'A':
        case 'a':
            return {SaverMode::ChangePassword, ParseHandleValue(SkipSpaces(rest))};
        default:
            return {SaverMode::Unknown, 0};
    }
}
