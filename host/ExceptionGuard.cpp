#include "host/ExceptionGuard.h"

#include <windows.h>

#include <csetjmp>

namespace {

// Per thread: the saver's worker runs guarded while the window's thread does.
thread_local volatile LONG g_exceptionHandled = 0;

} // namespace

#if defined(__x86_64__)

// Filter of the guarded scope, called by the compiler-independent __C_specific_handler with the exception
// pointers. Referenced by name from the scope table below, hence unmangled.
extern "C" LONG ZelGuardFilter(EXCEPTION_POINTERS* info, void* /*establisherFrame*/) {
    const LONG verdict = UnhandledExceptionFilter(info);
    if (verdict == EXCEPTION_EXECUTE_HANDLER)
        g_exceptionHandled = 1;
    return verdict;
}

// The function gets a one-entry scope table for __C_specific_handler: the guarded range runs from the start
// label to the end label, and an exception whose filter says "execute handler" is unwound to the end label.
// Kept out of line and unique, because the labels may exist only once.
__attribute__((noinline, noclone)) bool RunGuarded(int (*body)(void*), void* context, int* result) {
    g_exceptionHandled = 0;
    volatile int value = -1;
    __asm__ __volatile__(".Lzel_guard_start:\n"
                         "\t.seh_handler __C_specific_handler, @except\n"
                         "\t.seh_handlerdata\n"
                         "\t.long 1\n"
                         "\t.rva .Lzel_guard_start, .Lzel_guard_end, ZelGuardFilter, .Lzel_guard_end\n"
                         "\t.text\n" ::
                             : "memory");
    value = body(context);
    __asm__ __volatile__("\tnop\n"
                         ".Lzel_guard_end:\n"
                         "\tnop\n" ::
                             : "memory");
    // Cleared on the way out, so that a guard around this one goes on as if nothing had happened.
    const bool handled = g_exceptionHandled != 0;
    g_exceptionHandled = 0;
    if (handled)
        return false;
    *result = value;
    return true;
}

#elif defined(__i386__)

namespace {

// A frame-based handler record, linked into the thread's handler chain at fs:0. It lives on the stack of
// RunGuarded, as the system requires, and carries its own jump target so that guards may nest.
struct GuardFrame {
    GuardFrame* prev;
    void* handler;
    jmp_buf jump;
};

} // namespace

extern "C" EXCEPTION_DISPOSITION __cdecl ZelGuardHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                                         void* /*dispatcher*/) {
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return ExceptionContinueSearch;
    EXCEPTION_POINTERS info = {record, context};
    const LONG verdict = UnhandledExceptionFilter(&info);
    if (verdict == EXCEPTION_CONTINUE_EXECUTION)
        return ExceptionContinueExecution;
    if (verdict == EXCEPTION_EXECUTE_HANDLER) {
        g_exceptionHandled = 1;
        // The run-time's longjmp unwinds the handler chain back to the state saved by setjmp, which also
        // removes this registration.
        longjmp(static_cast<GuardFrame*>(frame)->jump, 1);
    }
    return ExceptionContinueSearch;
}

__attribute__((noinline)) bool RunGuarded(int (*body)(void*), void* context, int* result) {
    g_exceptionHandled = 0;
    GuardFrame frame;
    if (setjmp(frame.jump))
        return false;
    frame.handler = reinterpret_cast<void*>(&ZelGuardHandler);
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(frame.prev));
    __asm__ __volatile__("movl %0, %%fs:0" ::"r"(&frame) : "memory");
    const int value = body(context);
    __asm__ __volatile__("movl %0, %%fs:0" ::"r"(frame.prev) : "memory");
    *result = value;
    return true;
}

#else
#error "Unsupported architecture"
#endif
