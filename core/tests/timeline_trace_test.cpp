// Replays of capture traces recorded under wine 10 (fixtures/traces, see its
// README) through the processor: what a person would hear as wow (the pitch
// moving) or see as a file out of step must not be there.
//
// Disabled while the processor follows clocks as it does now: its figures
// for these traces are in the report that added them, and they go on when
// the new timeline lands.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "trace_replay.hpp"

namespace kestrune::harness {
namespace {

const std::filesystem::path FIXTURES = KESTRUNE_TRACE_FIXTURES;

// The write delay and what a stall hands over at once: more would be a
// backlog that grows.
constexpr double BACKLOG_LIMIT_MS = 1000;

Figures replay(const char* situation) {
    Result<Figures> f = replay_traces({FIXTURES / situation});
    if (!f) {
        ADD_FAILURE() << f.error().text;
        return {};
    }
    return *f;
}

// Each source's pitch within 100 ppm of steady once learnt, 500 ppm while
// learning, and the backlog bounded. And steady is the device's own speed:
// the sound server's null sinks run on the traces' clock, so their pulses
// come once a second; a pipe source's microphone (mic_ppm off) sooner or
// later. A stem caught up for the rest of the take plays fast throughout.
void expect_steady(const Figures& f, double mic_ppm = 0) {
    EXPECT_EQ(f.sources.size(), 2u);
    for (const SourceFigures& s : f.sources) {
        SCOPED_TRACE(s.name);
        EXPECT_GE(s.edges, 30u);
        EXPECT_LE(s.pitch.swing_ppm, 100);
        EXPECT_LE(s.pitch.learning_swing_ppm, 500);
        const double device_ppm = s.name == "microphone" ? mic_ppm : 0;
        EXPECT_NEAR(s.pitch.steady_ppm, -device_ppm, 100);
    }
    EXPECT_LE(f.largest_backlog_ms, BACKLOG_LIMIT_MS);
}

TEST(TimelineTrace, DISABLED_WineAtRestKeepsThePitch) {
    expect_steady(replay("rest"));
}

TEST(TimelineTrace, DISABLED_WineUnderLoadKeepsThePitch) {
    expect_steady(replay("load"));
}

TEST(TimelineTrace, DISABLED_PipeSource400PpmFastKeepsThePitch) {
    expect_steady(replay("pipe_plus400"), 400);
}

TEST(TimelineTrace, DISABLED_PipeSource300PpmSlowKeepsThePitch) {
    expect_steady(replay("pipe_minus300"), -300);
}

TEST(TimelineTrace, DISABLED_AfterAStallTheStemsAreOneLengthAndThePitchAsSteady) {
    const Figures f = replay("stall");
    expect_steady(f);
    ASSERT_EQ(f.sources.size(), 2u);
    EXPECT_EQ(f.sources[0].stem_frames, f.sources[1].stem_frames);
    for (const SourceFigures& s : f.sources) {
        SCOPED_TRACE(s.name);
        // The stall is where the pulses stop for seconds; what comes after it
        // is held to the same goals as what came before.
        double stall_at = 0;
        for (std::size_t i = 1; i < s.pitch.intervals.size(); ++i)
            if (s.pitch.intervals[i].at_seconds - s.pitch.intervals[i - 1].at_seconds > 5)
                stall_at = s.pitch.intervals[i].at_seconds;
        ASSERT_GT(stall_at, 0) << "no stall in the stem";
        // Not only as little swing on either side, but the same speed: a stem
        // that plays fast after the stall has two levels.
        std::vector<double> before, after;
        for (const PitchInterval& p : s.pitch.intervals)
            if (!p.learning && !p.broken)
                (p.at_seconds < stall_at ? before : after).push_back(p.ppm);
        ASSERT_FALSE(before.empty());
        ASSERT_FALSE(after.empty());
        const auto median = [](std::vector<double> v) {
            std::ranges::nth_element(v, v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2));
            return v[v.size() / 2];
        };
        EXPECT_NEAR(median(after), median(before), 100);
    }
}

}  // namespace
}  // namespace kestrune::harness
