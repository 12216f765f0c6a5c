#pragma once

#include <string>

namespace utility {

// The part of a path after its last "\" or "/"; empty when it has neither.
std::string FileNamePart(const std::string& path);

// The part of a path before its last "\" or "/", without the separator; empty when it has neither.
std::string DirectoryPart(const std::string& path);

} // namespace utility
