// Test helper: how promptly a window answers. For MILLISECONDS it sends the window WM_NULL, one send after the
// other, and then prints the longest wait for one answer and the count of answers:
//   answerwatch HWND MILLISECONDS    longest=<ms> answers=<n>, and gone=1 when the window went away first
// A window that takes a minute for one answer ends the watch with that wait.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    HWND window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(strtoull(argv[1], nullptr, 0)));
    const double span = atof(argv[2]);
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const auto msSince = [&](const LARGE_INTEGER& from) {
        QueryPerformanceCounter(&now);
        return 1000.0 * static_cast<double>(now.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
    };
    double longest = 0;
    long answers = 0;
    bool gone = false;
    while (msSince(start) < span) {
        LARGE_INTEGER sent;
        QueryPerformanceCounter(&sent);
        DWORD_PTR result = 0;
        const bool answered = SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &result) != 0;
        const double waited = msSince(sent);
        if (waited > longest)
            longest = waited;
        if (!answered) {
            gone = !IsWindow(window);
            break;
        }
        ++answers;
    }
    printf("longest=%.1f\nanswers=%ld\n", longest, answers);
    if (gone)
        printf("gone=1\n");
    return 0;
}
