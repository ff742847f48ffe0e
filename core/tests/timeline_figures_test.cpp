#include <gtest/gtest.h>

#include "timeline_figures.hpp"

namespace kestrune::harness {
namespace {

constexpr std::uint32_t RATE = 48000;

// A pulse edge every second from 1 s on, for `seconds` seconds.
SourceEvidence steady(int seconds) {
    SourceEvidence e;
    e.rate = RATE;
    for (int k = 0; k < seconds; ++k)
        e.edges.push_back(RATE * (1.0 + k));
    return e;
}

TEST(TimelineFigures, PitchSwingIsTheLargestDeviationOnceLearnt) {
    // 4.8 frames late is 100 ppm of a second: the interval before the edge
    // runs slow, the one after fast.
    const struct {
        const char* name;
        int moved;  // which edge is 4.8 frames late (-1: none)
        int gap;    // edges from here to gap + 3 missing (-1: none)
        double step_at_second;
        double swing;
        double learning;
    } cases[] = {
        {"steady", -1, -1, 0, 0, 0},
        {"moved once learnt", 20, -1, 0, 100, 0},
        {"moved while learning", 5, -1, 0, 0, 100},
        {"a step in the interval", 20, -1, 20.5, 100, 0},
        {"a step in both intervals", 20, -1, 21.5, 0, 0},
        // Pulses lost on the way are no restart: the source ran on.
        {"moved after missing pulses", 26, 20, 0, 100, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SourceEvidence e = steady(60);
        if (c.moved >= 0)
            e.edges[c.moved] += 4.8;
        if (c.gap >= 0)
            e.edges.erase(e.edges.begin() + c.gap, e.edges.begin() + c.gap + 3);
        if (c.step_at_second > 0) {
            e.steps.push_back(c.step_at_second * RATE);
            if (c.step_at_second == 21.5)
                e.steps.push_back(20.5 * RATE);
        }
        const PitchFigures p = measure_pitch(e);
        EXPECT_NEAR(p.steady_frames, RATE, 1e-9);
        EXPECT_NEAR(p.steady_ppm, 0, 1e-9);
        EXPECT_NEAR(p.swing_ppm, c.swing, 0.01);
        EXPECT_NEAR(p.learning_swing_ppm, c.learning, 0.01);
    }
    // A restart the feed reports makes the next 10 s learning again.
    SourceEvidence e = steady(60);
    e.edges[35] += 4.8;
    e.restarts.push_back(30.5 * RATE);
    const PitchFigures p = measure_pitch(e);
    EXPECT_NEAR(p.swing_ppm, 0, 0.01);
    EXPECT_NEAR(p.learning_swing_ppm, 100, 0.01);
}

TEST(TimelineFigures, WanderIsTheRangeAboutTheLineOfEachStretch) {
    // A device 400 ppm fast: its pulses come closer together on the timeline.
    SourceEvidence e;
    e.rate = RATE;
    for (int k = 0; k < 60; ++k)
        e.edges.push_back(RATE + k * RATE / 1.0004);
    EXPECT_NEAR(measure_wander_ms(e, measure_pitch(e).steady_frames), 0, 1e-6);
    EXPECT_NEAR(measure_pitch(e).steady_ppm, -399.84, 0.01);
    // 1 ms out once learnt counts; while learning it does not.
    e.edges[30] += 48;
    EXPECT_NEAR(measure_wander_ms(e, measure_pitch(e).steady_frames), 1.0, 0.05);
    e.edges[30] -= 48;
    e.edges[5] += 48;
    EXPECT_NEAR(measure_wander_ms(e, measure_pitch(e).steady_frames), 0, 1e-6);
    // After a clock jump the stretch is numbered afresh: a whole hour later
    // is no wander.
    e.edges[5] -= 48;
    for (int k = 40; k < 60; ++k)
        e.edges[k] += 3600.0 * RATE;
    e.jumps = {e.edges[39] + 1, e.edges[40] - 1};
    EXPECT_NEAR(measure_wander_ms(e, measure_pitch(e).steady_frames), 0, 1e-6);
}

TEST(TimelineFigures, OffsetsMatchEachEdgeToItsOwnPulse) {
    SourceEvidence e;
    e.rate = RATE;
    for (int k = 0; k < 40; ++k) {
        e.truth.push_back(RATE * (1.0 + k));
        // Half a millisecond late; the edge is half a frame before the pulse.
        if (k < 15 || k > 17)  // three pulses never reached the stem
            e.edges.push_back(e.truth.back() - 0.5 + 24);
    }
    e.edges[30] += 48;  // 1.5 ms late once learnt
    std::optional<OffsetFigures> o = measure_offsets(e);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->matched, 37u);
    EXPECT_NEAR(o->worst_ms, 1.5, 1e-9);
    EXPECT_NEAR(o->worst_learnt_ms, 1.5, 1e-9);
    // A device nobody follows drifts 20 ms a pulse: past half a second its
    // edges are still counted to their own pulses.
    e.edges.clear();
    for (int k = 0; k < 40; ++k)
        e.edges.push_back(e.truth[k] - 0.5 + 0.02 * k * RATE);
    o = measure_offsets(e);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->matched, 40u);
    EXPECT_NEAR(o->worst_ms, 780, 1e-6);
    e.truth.clear();
    EXPECT_FALSE(measure_offsets(e));
}

}  // namespace
}  // namespace kestrune::harness
