#pragma once

// Runs body(context) under a structured-exception guard whose filter defers to the system's
// UnhandledExceptionFilter. Returns true and the body's result in *result when the body returned; false when
// an exception ended it and the system's verdict was to execute the handler. Other verdicts (continue the
// search, continue execution) take their course as the system directs.
bool RunGuarded(int (*body)(void*), void* context, int* result);
