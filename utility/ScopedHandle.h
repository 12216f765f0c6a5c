#pragma once

#include <windows.h>

namespace utility {

// Owns a kernel handle and closes it; null and INVALID_HANDLE_VALUE both mean "none". Left only for crashcatch/
// until it moves to the owners of utility/Owner.h; everything else uses those.
class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE handle) : h(handle) {}
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ~ScopedHandle() { reset(); }
    HANDLE get() const { return h; }
    bool valid() const { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    void reset() {
        if (valid())
            CloseHandle(h);
        h = nullptr;
    }

private:
    HANDLE h;
};

} // namespace utility
