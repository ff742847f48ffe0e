// How long the main window takes to answer a message while it records, starts
// devices and saves: sends WM_NULL to it every few milliseconds from another
// process and times each round trip, until the window is gone. Prints the
// longest, the 99th percentile, how many took over 100 ms, and when the
// longest came (seconds after the window showed).
//
//   response_probe.exe [WAIT_SECONDS]   (how long to look for the window; 30)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

constexpr DWORD PROBE_INTERVAL_MS = 5;
constexpr UINT SEND_TIMEOUT_MS = 10'000;
constexpr double SLOW_MS = 100.0;

double now_ms() {
    static const double per_ms = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart) / 1000.0;
    }();
    LARGE_INTEGER c;
    ::QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / per_ms;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const double wait_s = argc > 1 ? std::wcstod(argv[1], nullptr) : 30.0;
    HWND window = nullptr;
    const double looked = now_ms();
    // From when the window shows: before that no one can click it (the
    // program is still starting up).
    for (;;) {
        window = ::FindWindowW(L"KestruneMain", nullptr);
        if (window != nullptr && ::IsWindowVisible(window))
            break;
        if (now_ms() - looked > wait_s * 1000.0) {
            std::fprintf(stderr, "response_probe: no window within %.0f s\n", wait_s);
            return 1;
        }
        ::Sleep(20);
    }
    const double found = now_ms();
    std::vector<double> trips;
    trips.reserve(1 << 16);
    double longest = 0, longest_at = 0;
    int slow = 0;
    for (;;) {
        DWORD_PTR result = 0;
        const double t0 = now_ms();
        const LRESULT answered =
            ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, SEND_TIMEOUT_MS, &result);
        const double trip = now_ms() - t0;
        if (!answered && !::IsWindow(window))
            break;
        trips.push_back(trip);
        if (trip > SLOW_MS)
            ++slow;
        if (trip > longest) {
            longest = trip;
            longest_at = (t0 - found) / 1000.0;
        }
        ::Sleep(PROBE_INTERVAL_MS);
    }
    if (trips.empty()) {
        std::fprintf(stderr, "response_probe: the window answered nothing\n");
        return 1;
    }
    std::sort(trips.begin(), trips.end());
    const double p99 = trips[trips.size() * 99 / 100];
    std::printf("probes %zu over %.1f s; longest %.1f ms at %.2f s; p99 %.1f ms; over 100 ms: %d\n",
                trips.size(), (now_ms() - found) / 1000.0, longest, longest_at, p99, slow);
    return 0;
}
