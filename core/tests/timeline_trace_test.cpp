// Replays of capture traces recorded under wine 10 (fixtures/traces, see its
// README) through the processor: what a person would hear as wow (the pitch
// moving) or see as a file out of step must not be there.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "trace_replay.hpp"

namespace kestrune::harness {
namespace {

const std::filesystem::path FIXTURES = KESTRUNE_TRACE_FIXTURES;

// Writing waits a second at most for a late source, and a stall hands over
// what it held at once: more would be a backlog that grows.
constexpr double BACKLOG_LIMIT_MS = 1100;

Figures replay(const char* situation) {
    Result<Figures> f = replay_traces({FIXTURES / situation});
    if (!f) {
        ADD_FAILURE() << f.error().text;
        return {};
    }
    return *f;
}

struct Limits {
    // The pitch's largest deviation from steady once learnt, and while
    // learning (which includes the pull of the first stamps: with the nominal
    // rate no better known, those of a noisy source can place it a few
    // milliseconds off).
    double swing_ppm = 100;
    double learning_ppm = 900;
};

// Each source's pitch held steady, and steady at the device's own speed
// within 500 ppm: the sound server's null sinks run on the traces' clock,
// though wine's loopback stamps drift a few hundred ppm against it for whole
// takes; a pipe source's microphone runs mic_ppm off. A stem caught up for
// the rest of the take plays fast throughout.
void expect_steady(const Figures& f, Limits limits = {}, double mic_ppm = 0) {
    EXPECT_EQ(f.sources.size(), 2u);
    for (const SourceFigures& s : f.sources) {
        SCOPED_TRACE(s.name);
        EXPECT_GE(s.edges, 30u);
        EXPECT_LE(s.pitch.swing_ppm, limits.swing_ppm);
        EXPECT_LE(s.pitch.learning_swing_ppm, limits.learning_ppm);
        const double device_ppm = s.name == "microphone" ? mic_ppm : 0;
        EXPECT_NEAR(s.pitch.steady_ppm, -device_ppm, 500);
    }
    EXPECT_LE(f.largest_backlog_ms, BACKLOG_LIMIT_MS);
}

TEST(TimelineTrace, WineKeepsThePitchAtRestAndUnderLoad) {
    for (const char* situation : {"rest", "load"}) {
        SCOPED_TRACE(situation);
        const Figures f = replay(situation);
        expect_steady(f);
        for (const SourceFigures& s : f.sources)
            EXPECT_EQ(s.dropped_frames, 0u) << s.name << ": packets read late are not lost";
    }
}

TEST(TimelineTrace, APipeSourceOffItsRateKeepsThePitch) {
    expect_steady(replay("pipe_plus400"), {}, 400);
    expect_steady(replay("pipe_minus300"), {}, -300);
}

TEST(TimelineTrace, AfterAStallTheStemsAreOneLengthAndThePitchAsSteady) {
    struct Case {
        const char* situation;
        double swing_ppm;
        double level_change_ppm;  // between the pitch before and after the stall
    };
    // The older take stalled 17 s in: only its last 5 s before the stall
    // count as learnt, while the ratios still move to rates that came out
    // 100-200 ppm off at first (its system audio's stamps fall into modes 5
    // ms apart that trade places for seconds); they leave them slowly after.
    for (const auto& [situation, swing_ppm, level_change_ppm] :
         {Case{"stall", 150, 200}, Case{"stall_noisy", 100, 100}}) {
        SCOPED_TRACE(situation);
        const Figures f = replay(situation);
        expect_steady(f, {swing_ppm});
        ASSERT_EQ(f.sources.size(), 2u);
        EXPECT_EQ(f.sources[0].stem_frames, f.sources[1].stem_frames);
        for (const SourceFigures& s : f.sources) {
            SCOPED_TRACE(s.name);
            // The stall, cut out of the recording as a clock jump, is where
            // the source learns afresh; what comes after it is held to the
            // same goals as what came before.
            double stall_at = 0;
            for (std::size_t i = 1; i < s.pitch.intervals.size() && stall_at == 0; ++i)
                if (s.pitch.intervals[i].learning && !s.pitch.intervals[i - 1].learning)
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
            EXPECT_NEAR(median(after), median(before), level_change_ppm);
        }
    }
}

}  // namespace
}  // namespace kestrune::harness
