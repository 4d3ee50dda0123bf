#include "platform/clock.h"

#include <windows.h>

long long monotonic_ms() {
    // The performance counter: GetTickCount64 moves in steps of 10 to 16 ms,
    // too coarse for the stop's 100 ms of progress.
    static LARGE_INTEGER frequency{};
    if (frequency.QuadPart == 0) {
        QueryPerformanceFrequency(&frequency);
    }
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return now.QuadPart / frequency.QuadPart * 1000 +
           now.QuadPart % frequency.QuadPart * 1000 / frequency.QuadPart;
}
