// The processor on a simulated clock over many hours, fed by simulated
// devices whose clocks run off the recording's: system audio at +1000 ppm, a
// 44.1 kHz mono microphone at -500 ppm switched off for 5 s half-way, and a
// line input at +50 ppm with a 2 s dropout a third of the way; starts at 0,
// 150 and 400 ms. Each device sends a 2 ms pulse every second of its own
// time; the silence-padded stems are read as they are written and every
// pulse's edge is compared with when it was really captured (the offset),
// and with the one before (the pitch: the interval against the steady one,
// leaving out the first 10 s after each start, which count apart).
//
// One line per stamp model (timeline_harness describes the figures):
//   accurate     stamps 0-3 ms after the capture, as Windows gives them
//                (goals: offset <= 1 ms, pitch swing <= 20 ppm); also run as
//                the mix and the instructed stems for their real-time factors
//                (goal: the mix >= 400x)
//   wine-timer   stamped by a 10 ms read timer: 0-10 ms late from packet to
//                packet, in modes 5 ms apart whose weights shift over seconds
//                (goals: offset <= 3 ms, pitch swing <= 100 ppm)
//   bluetooth    20-40 ms late, with bursts read at once
//   no-stamps    no capture times at all
//   jump-ahead   the clock and the stamps leap 1 h (the machine slept)
//   jump-back    the clock and the stamps go back 1 s
//   fast-2pct    system audio 2% fast
// In every model the backlog must stay bounded.
//
//   cmake --build build/native --target benchmarks && build/native/bin/bench_timeline
//   build/native/bin/bench_timeline [hours [model]]
//
// By default the accurate model runs ten simulated hours in each mode,
// fast-2pct a tenth of an hour and the others one hour; given hours, every
// model runs that long. TIMELINE_DETAIL=1 adds each source's figures,
// TIMELINE_PITCH=1 the pitch of its every second.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "simulated_feed.hpp"
#include "timeline_harness.hpp"

namespace {

using namespace kestrune;
using namespace kestrune::harness;
using namespace std::chrono_literals;

struct Model {
    const char* name;
    StampModel stamps;
    double hours_default;
    std::optional<ClockJump> jump;  // `at` as a share of the run, in thousandths
    double fast_ppm = 0;            // system audio's clock, when not +1000 ppm
};

std::chrono::nanoseconds hours_ns(double hours) {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(hours * 3600e9));
}

std::vector<FeedPtr> devices(double hours, StampModel stamps, double loopback_ppm) {
    // The dropout and the switch come a third and a half of the way in.
    const auto third = hours_ns(hours / 3);
    const auto half = hours_ns(hours / 2);
    std::vector<SimulatedDevice> d = {
        {"loopback", 48000, 2, loopback_ppm, 0ms, std::nullopt, std::nullopt, stamps, 7},
        {"mic", 44100, 1, -500.0, 150ms, std::nullopt, half, stamps, 8},
        {"line", 48000, 2, 50.0, 400ms, third, std::nullopt, stamps, 9},
    };
    std::vector<FeedPtr> feeds;
    for (SimulatedDevice& s : d)
        feeds.push_back(std::make_unique<SimulatedFeed>(std::move(s)));
    return feeds;
}

std::optional<Figures> run(const Model& m, double hours, RecordingMode mode) {
    HarnessSetup setup;
    setup.mode = mode;
    setup.duration = hours_ns(hours);
    setup.clock.start = 1s;
    if (m.jump) {
        // Away from the dropout and the switch.
        setup.clock.jumps.push_back({hours_ns(hours * 0.6), m.jump->by});
    }
    std::vector<FeedPtr> feeds = devices(hours, m.stamps, m.fast_ppm != 0 ? m.fast_ppm : 1000.0);
    Result<Figures> f = run_timeline(setup, feeds);
    if (!f) {
        std::fprintf(stderr, "%s: %s\n", m.name, f.error().text.c_str());
        return std::nullopt;
    }
    return std::move(*f);
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<double> hours =
        argc > 1 ? std::optional<double>(std::max(0.01, std::atof(argv[1]))) : std::nullopt;
    const char* only = argc > 2 ? argv[2] : nullptr;
    const Model models[] = {
        {"accurate", StampModel::Accurate, 10, std::nullopt},
        {"wine-timer", StampModel::WineTimer, 1, std::nullopt},
        {"bluetooth", StampModel::Bluetooth, 1, std::nullopt},
        {"no-stamps", StampModel::None, 1, std::nullopt},
        {"jump-ahead", StampModel::Accurate, 1, ClockJump{0ns, 1h}},
        {"jump-back", StampModel::Accurate, 1, ClockJump{0ns, -1s}},
        // Its backlog grows by the minute today, and costs the processor more
        // with every second of it: a tenth of an hour shows it.
        {"fast-2pct", StampModel::Accurate, 0.1, std::nullopt, 20000.0},
    };
    bool any = false;
    for (const Model& m : models) {
        if (only && std::strcmp(only, m.name) != 0)
            continue;
        any = true;
        const double h = hours.value_or(m.hours_default);
        const std::optional<Figures> f = run(m, h, RecordingMode::StemsSilence);
        if (!f)
            return 1;
        // Pulses half a second or more off cannot be told apart from the next
        // ones: the offset is then only known to be that large.
        std::printf(
            "%-11s %5.2f h  worst offset %s%.3f ms  pitch swing %.0f ppm (learning %.0f ppm)  "
            "largest backlog %.0f ms  steps %zu (%zu quiet)  untrusted %llu  dropped %llu  "
            "jumps %zu  %.0fx real time\n",
            m.name, h, f->unmatched_edges() > 0 ? ">= " : "",
            f->unmatched_edges() > 0 ? 500.0 : f->worst_offset_ms(), f->pitch_swing_ppm(),
            f->learning_swing_ppm(), f->largest_backlog_ms, f->steps, f->quiet_steps,
            static_cast<unsigned long long>(f->untrusted_chunks),
            static_cast<unsigned long long>(f->dropped_frames), f->jumps, f->realtime_factor);
        if (std::getenv("TIMELINE_DETAIL"))
            std::fputs(describe(*f).c_str(), stdout);
        if (std::getenv("TIMELINE_PITCH"))
            for (const SourceFigures& s : f->sources)
                std::fputs(describe_pitch(s).c_str(), stdout);
        std::fflush(stdout);
        if (m.stamps != StampModel::Accurate || m.jump || m.fast_ppm != 0)
            continue;
        // The other modes, for what they cost.
        const std::pair<const char*, RecordingMode> modes[] = {
            {"mix (resampled)", RecordingMode::SingleFile},
            {"instructed stems", RecordingMode::StemsInstructed},
        };
        for (const auto& [name, mode] : modes) {
            const std::optional<Figures> g = run(m, h, mode);
            if (!g)
                return 1;
            std::printf("  %-18s largest backlog %.0f ms  %.0fx real time\n", name,
                        g->largest_backlog_ms, g->realtime_factor);
            std::fflush(stdout);
        }
    }
    if (!any) {
        std::fprintf(stderr, "bench_timeline: no model named %s\n", only);
        return 2;
    }
    return 0;
}
