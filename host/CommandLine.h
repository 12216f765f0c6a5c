#pragma once

#include <cstdint>

// Reading the screen-saver switch from the command tail (the text after the program name). Windows-free, so
// the rules can be tested and fuzzed anywhere.

// ConfigureWithoutParent is the empty tail; Configure is the 'c' switch, whose parent falls back to the
// foreground window.
enum class SaverMode { FullScreen, Preview, Configure, ConfigureWithoutParent, ChangePassword, Unknown };

struct SaverSwitch {
    SaverMode mode;
    uint32_t handle; // window handle value given with the switch; 0 when none was given
};

// Decimal digits at the start of text as an unsigned 32-bit value that wraps; 0 when text starts otherwise.
uint32_t ParseHandleValue(const char* text);

// The mode asked for by the first byte that is not ' ', '-' or '/', with the handle that goes with it.
SaverSwitch ReadSwitch(const char* tail);
