#pragma once

namespace utility {

// Base of every class that must exist once: copying would make a second instance.
class BasicNonCopyable {
public:
    BasicNonCopyable() = default;
    virtual ~BasicNonCopyable() = default;
    BasicNonCopyable(const BasicNonCopyable&) = delete;
    BasicNonCopyable& operator=(const BasicNonCopyable&) = delete;
};

// Common base of all singletons.
class BasicSingletonModule : public BasicNonCopyable {};

template <class T> class BasicSingletonWrapper;

// T derives from BasicSingleton<T>; Instance() creates the one T on first use.
template <class T> class BasicSingleton : public BasicSingletonModule {
public:
    // The object is built once, on the first call; its destruction is registered with the run-time's exit
    // processing, which runs the destructors in the reverse order of first use. The saver ends the process itself
    // (EndSaverProcess), which skips it.
    static T& Instance() {
        static BasicSingletonWrapper<T> instance;
        return instance;
    }

protected:
    BasicSingleton() = default;
};

// The concrete type of the stored object, so that T may keep its constructor and destructor protected.
template <class T> class BasicSingletonWrapper : public T {
public:
    BasicSingletonWrapper() = default;
};

} // namespace utility
