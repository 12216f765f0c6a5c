#pragma once

#include <string>

// A narrow text of the ANSI code page as UTF-16, for GDI+'s file names; empty when the conversion fails.
std::wstring Widen(const std::string& text);
