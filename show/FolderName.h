#pragma once

#include <string>

// True when a name joined to a folder as folder + "\" + name could reach outside that folder: a ".." component
// (also with trailing dots or blanks, which Windows drops), a drive ("C:"), a root ("\" or "/") or a UNC start.
bool NameLeavesFolder(const std::string& name);

// The path of a playlist name inside its folder, folder + "\" + name; empty when the name could reach outside it.
std::string PathInFolder(const std::string& folder, const std::string& name);
