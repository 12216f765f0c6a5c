#pragma once

#include "utility/Lock.h"

// Holds a lock exclusively for one scope, so that neither a return nor an allocation failure inside can leave it
// held.
class ExclusiveHold {
public:
    explicit ExclusiveHold(CZelLock& lock) : lock(lock) { lock.Lock(false); }
    ~ExclusiveHold() { lock.Unlock(); }
    ExclusiveHold(const ExclusiveHold&) = delete;
    ExclusiveHold& operator=(const ExclusiveHold&) = delete;

private:
    CZelLock& lock;
};
