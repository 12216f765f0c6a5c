#pragma once

// Loads the optional crash-report library beside the executable and starts it. True when it reported success;
// the library then stays loaded for the rest of the process.
bool LoadCrashReporter();
