#include "show/PictureLoader.h"

#include <algorithm>
#include <iterator>

namespace {

struct LoaderName {
    const char* text; // lower case
    PictureLoader loader;
};

// In order of precedence: every image text is looked for before the bitmap text.
constexpr LoaderName kLoaderNames[] = {
    {".png", PictureLoader::Image}, {".jpg", PictureLoader::Image},  {".jpeg", PictureLoader::Image},
    {".jpe", PictureLoader::Image}, {".jfif", PictureLoader::Image}, {".bmp", PictureLoader::Bitmap},
};

// Only ASCII letters fold: the path is in the ANSI code page, whose other bytes must match themselves.
char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ContainsIgnoringAsciiCase(const std::string& path, const char* lowerText) {
    const char* const textEnd = lowerText + std::char_traits<char>::length(lowerText);
    return std::search(path.begin(), path.end(), lowerText, textEnd,
                       [](char a, char b) { return AsciiLower(a) == b; }) != path.end();
}

} // namespace

PictureLoader LoaderFor(const std::string& path) {
    const auto found = std::find_if(std::begin(kLoaderNames), std::end(kLoaderNames),
                                    [&](const LoaderName& name) { return ContainsIgnoringAsciiCase(path, name.text); });
    return found == std::end(kLoaderNames) ? PictureLoader::None : found->loader;
}
