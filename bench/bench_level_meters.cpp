// What the level meters cost the thread that feeds them (the processor while
// recording, the window while checking levels): CPU time per second of
// 48 kHz stereo audio fed in 10 ms chunks, peaks only and with short-term
// loudness. Target: loudness adds well under 1% of one core per source.
//
// Run:
//   cmake --build build/native --target bench_level_meters && build/native/bin/bench_level_meters

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench_support.hpp"
#include "processor/level_meters.hpp"

namespace {

constexpr std::uint32_t RATE = 48000;
constexpr std::uint16_t CHANNELS = 2;
constexpr int SECONDS = 600;

// CPU seconds per second of audio.
double cost(bool loudness) {
    kestrune::LevelMeters levels(1);
    std::vector<float> chunk(RATE / 100 * CHANNELS);
    std::uint32_t state = 12345;
    for (float& s : chunk) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    }
    float sink = 0.0f;
    const double start = kestrune::bench::thread_cpu_seconds();
    for (int i = 0; i < SECONDS * 100; ++i) {
        if (loudness) {
            levels.add(0, chunk, CHANNELS, RATE);
        } else {
            levels.add(0, chunk);
        }
        if (i % 5 == 0)  // the window's 20 ticks a second
            sink += levels.take_peak(0) + levels.short_term(0).value_or(0.0f);
    }
    const double spent = kestrune::bench::thread_cpu_seconds() - start;
    if (std::isnan(sink))
        std::printf("(unexpected NaN)\n");
    return spent / SECONDS;
}

}  // namespace

int main() {
    const double peaks = cost(false);
    const double both = cost(true);
    std::printf("48 kHz stereo, 10 ms chunks, %d s of audio\n", SECONDS);
    std::printf("peaks only:              %.4f%% of a core\n", 100 * peaks);
    std::printf("peaks + short-term LUFS: %.4f%% of a core\n", 100 * both);
    std::printf("short-term LUFS adds:    %.4f%% of a core per source\n", 100 * (both - peaks));
    return 0;
}
