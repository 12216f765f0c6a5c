#include "utility/PathParts.h"

namespace utility {

std::string FileNamePart(const std::string& path) {
    const std::string::size_type at = path.find_last_of("\\/");
    return at == std::string::npos ? std::string() : path.substr(at + 1);
}

std::string DirectoryPart(const std::string& path) {
    const std::string::size_type at = path.find_last_of("\\/");
    return at == std::string::npos ? std::string() : path.substr(0, at);
}

} // namespace utility
