// Replays of capture traces recorded under wine 10 (fixtures/traces, see its
// README) through the processor: what a person would hear as wow (the pitch
// moving) or see as a file out of step must not be there.
//
// Disabled while the processor follows clocks as it does now: its figures
// for these traces are in the report that added them, and they go on when
// the new timeline lands.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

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
// learning, and the backlog bounded.
void expect_steady(const Figures& f) {
    EXPECT_EQ(f.sources.size(), 2u);
    for (const SourceFigures& s : f.sources) {
        SCOPED_TRACE(s.name);
        EXPECT_GE(s.edges, 30u);
        EXPECT_LE(s.pitch.swing_ppm, 100);
        EXPECT_LE(s.pitch.learning_swing_ppm, 500);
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
    expect_steady(replay("pipe_plus400"));
}

TEST(TimelineTrace, DISABLED_PipeSource300PpmSlowKeepsThePitch) {
    expect_steady(replay("pipe_minus300"));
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
        double before = 0, after = 0;
        for (const PitchInterval& p : s.pitch.intervals) {
            if (p.learning || p.broken)
                continue;
            double& worst = p.at_seconds < stall_at ? before : after;
            worst = std::max(worst, std::fabs(p.ppm));
        }
        EXPECT_LE(before, 100);
        EXPECT_LE(after, 100);
    }
}

}  // namespace
}  // namespace kestrune::harness
