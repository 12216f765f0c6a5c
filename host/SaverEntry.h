#pragma once

// Process entry: finds the command tail, runs SaverMain and ends the process with its result.
[[noreturn]] void SaverEntry();
