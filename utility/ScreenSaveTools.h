#pragma once

#include "utility/Singleton.h"

// Switches the system screen saver off when the saver has nothing to show.
class CScreenSaveTools : public utility::BasicSingleton<CScreenSaveTools> {
public:
    // Clears the user's screen-saver choice and marks the screen saver inactive; always returns true.
    bool DisableScreenSaver();

protected:
    CScreenSaveTools() = default;
};
