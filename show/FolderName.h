#pragma once

#include <string>

// True when a name joined to a folder as folder + "\" + name could reach outside that folder: a ".." component
// (also with trailing dots or blanks, which Windows drops), a drive ("C:"), a root ("\" or "/") or a UNC start.
bool NameLeavesFolder(const std::string& name);
