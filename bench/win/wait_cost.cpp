// What one wake costs the waking thread, by the way it waits: a wait on an
// event that is already set, a high-resolution waitable timer (set, then
// waited on, as the processor's clock does), and a plain Sleep(1). Prints
// the thread's CPU time per wake (user and kernel as the system reports them)
// and the wall time. Under wine the first two are round trips to the wine
// server, whose own CPU comes on top; the last is a nanosleep.
//
//   wait_cost.exe [WAKES]   (default 2000)
#include <windows.h>

#include <cstdio>
#include <cwchar>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

double thread_cpu_us() {
    FILETIME created, exited, kernel, user;
    ::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user);
    auto us = [](FILETIME t) {
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) /
               10.0;
    };
    return us(kernel) + us(user);
}

double wall_us() {
    LARGE_INTEGER f, c;
    ::QueryPerformanceFrequency(&f);
    ::QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) * 1e6 / static_cast<double>(f.QuadPart);
}

template <typename Wake>
void measure(const char* name, int wakes, Wake wake) {
    const double cpu0 = thread_cpu_us(), wall0 = wall_us();
    for (int i = 0; i < wakes; ++i)
        wake();
    const double cpu = thread_cpu_us() - cpu0, wall = wall_us() - wall0;
    std::printf("%-28s cpu %7.1f us/wake   wall %7.1f us/wake\n", name, cpu / wakes, wall / wakes);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int wakes = argc > 1 ? static_cast<int>(std::wcstol(argv[1], nullptr, 10)) : 2000;
    HANDLE set = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
    HANDLE timer = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                            TIMER_ALL_ACCESS);
    if (set == nullptr || timer == nullptr) {
        std::fprintf(stderr, "wait_cost: could not create the event or the timer\n");
        return 1;
    }
    measure("event already set", wakes, [&] { ::WaitForSingleObject(set, INFINITE); });
    measure("waitable timer, 1 ms", wakes, [&] {
        LARGE_INTEGER due{};
        due.QuadPart = -10'000;
        ::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
        ::WaitForSingleObject(timer, INFINITE);
    });
    measure("Sleep(1)", wakes, [] { ::Sleep(1); });
    ::CloseHandle(timer);
    ::CloseHandle(set);
    return 0;
}
