// The timeline's pieces with plain numbers: no files, threads or resamplers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "timeline/clock_follower.hpp"
#include "timeline/placed_queue.hpp"
#include "timeline/source_timeline.hpp"
#include "timeline/stamp_gate.hpp"
#include "timeline/timeline_cuts.hpp"
#include "timeline/timeline_units.hpp"

namespace kestrune {
namespace {

// Output frames at the ratio, each the input's value: placement and pitch
// without a filter.
class PlainStretcher final : public Stretcher {
public:
    std::expected<void, std::string> convert(std::span<const float> samples, double ratio,
                                             std::vector<float>& out) override {
        for (const float v : samples) {
            made_ += ratio;
            while (emitted_ + 1 <= made_) {
                out.push_back(v);
                ++emitted_;
            }
        }
        return {};
    }
    std::expected<void, std::string> flush(std::vector<float>&) override { return {}; }
    void drop_pending() override { made_ = emitted_ = 0; }
    double next_output_position() const override { return made_; }

private:
    double made_ = 0;
    double emitted_ = 0;
};

// A device that runs `ppm` fast, in 10 ms mono chunks at 48 kHz, each
// stamped `late(rng)` seconds after its capture and handed to the timeline
// at the next 5 ms cycle after it is complete.
struct Device {
    double ppm = 0;
    // How late the stamp of a chunk captured at a time comes.
    std::function<double(std::mt19937&, double)> late = [](std::mt19937&, double) { return 0.0; };
    std::function<float(double)> level = [](double) { return 0.5f; };  // by capture time
    bool stamped = true;
};

struct Placement {
    std::vector<double> pitch;  // placement of each device second against its nominal length
    std::vector<double>
        offset;  // where each device second's first frame is, less when it was captured (s)
};

Placement run_device(SourceTimeline& t, PlainStretcher& stretcher, const Device& d,
                     double seconds) {
    constexpr double start = 0;
    constexpr double RATE = 48000;
    const double rate = RATE * (1 + d.ppm * 1e-6);
    std::mt19937 rng(7);
    std::vector<float> samples(480);
    std::uint64_t frame = 0;
    Placement r;
    std::optional<double> last;
    for (double now = start + 0.005; now < start + seconds; now += 0.005) {
        std::vector<std::pair<double, std::uint64_t>> due;  // capture time, first frame
        while (start + static_cast<double>(frame + 480) / rate + 0.002 <= now) {
            due.emplace_back(start + static_cast<double>(frame) / rate, frame);
            frame += 480;
        }
        double after = static_cast<double>(due.size()) * 0.01;
        for (const auto& [captured, first] : due) {
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = d.level(captured + static_cast<double>(i) / rate);
            TimelineChunk c{samples, 48000, 1, std::nullopt, now - after, false};
            after -= 0.01;
            if (d.stamped)
                c.stamp = captured + d.late(rng, captured);
            EXPECT_TRUE(t.place(c, stretcher, now).has_value());
            // A device second begins in this chunk: where it lands.
            const std::uint64_t second = static_cast<std::uint64_t>(std::llround(rate));
            const std::uint64_t end = first + 480;
            if (first / second != (end - 1) / second || first % second == 0) {
                const std::uint64_t at = (end - 1) / second * second;
                const double placed =
                    t.placed_now() - static_cast<double>(end - at) / RATE * t.ratio();
                r.offset.push_back(placed - (start + static_cast<double>(at) / rate));
                if (last)
                    r.pitch.push_back((placed - *last) / (static_cast<double>(second) / rate));
                last = placed;
            }
        }
        t.take_steps(now);
        const std::int64_t limit = static_cast<std::int64_t>(std::floor((now - 0.2) * RATE));
        if (limit > t.placed().written()) {
            EXPECT_TRUE(t.before_writing(limit, stretcher).has_value());
            t.placed().skip_to(limit);
        }
    }
    return r;
}

double worst_swing(const std::vector<double>& pitch, std::size_t from, std::size_t to) {
    std::vector<double> sorted(
        pitch.begin() + static_cast<std::ptrdiff_t>(std::min(from, pitch.size())), pitch.end());
    if (sorted.empty())
        return 0;
    std::sort(sorted.begin(), sorted.end());
    const double steady = sorted[sorted.size() / 2];
    double worst = 0;
    for (std::size_t i = from; i < std::min(to, pitch.size()); ++i)
        worst = std::max(worst, std::fabs(pitch[i] / steady - 1));
    return worst * 1e6;
}

TEST(SourceTimeline, FollowsADeviceClockWithoutBeingHeard) {
    // Stamps 0-3 ms late (as good as Windows gives), and stamps from a 10 ms
    // read timer: late by a mode 5 ms apart from the next, whose weights
    // shift over seconds.
    const auto accurate = [](std::mt19937& g, double) {
        return std::uniform_real_distribution<double>(0, 0.003)(g);
    };
    const auto read_timer = [](std::mt19937& g, double captured) {
        const double weight = 0.5 + 0.45 * std::sin(captured * 2 * 3.14159 / 8);
        std::uniform_real_distribution<double> u(0, 1);
        return (u(g) < weight ? 0.0 : 0.005) + 0.001 * u(g);
    };
    // A busy machine's: the capture thread runs late by a few milliseconds,
    // often by tens.
    const auto busy = [](std::mt19937& g, double) {
        return std::min(std::exponential_distribution<double>(1 / 0.008)(g), 0.1);
    };
    struct Case {
        const char* what;
        double ppm;
        std::function<double(std::mt19937&, double)> late;
        double swing_ppm;
        double offset_ms;
    };
    const std::vector<Case> cases = {
        {"accurate stamps, 1000 ppm fast", 1000, accurate, 20, 1.5},
        {"accurate stamps, 500 ppm slow", -500, accurate, 20, 1.0},
        {"read-timer stamps, 50 ppm fast", 50, read_timer, 100, 3.0},
        {"read-timer stamps, 1000 ppm fast", 1000, read_timer, 100, 3.0},
        {"a busy machine's stamps, on time", 0, busy, 100, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SourceTimeline t(48000, 1);
        PlainStretcher stretcher;
        const Placement r = run_device(t, stretcher, {c.ppm, c.late}, 90);
        EXPECT_NEAR((1 / t.rate() - 1) * 1e6, c.ppm, 5);
        EXPECT_LT(worst_swing(r.pitch, 10, r.pitch.size()), c.swing_ppm) << "once learnt";
        EXPECT_LT(worst_swing(r.pitch, 1, 10), 500) << "while learning";
        double worst = 0;
        for (double o : r.offset)
            worst = std::max(worst, std::fabs(o));
        EXPECT_LT(worst * 1e3, c.offset_ms);
        EXPECT_TRUE(t.steps().empty());
    }
}

TEST(SourceTimeline, PlaysAtTheNominalRateUntilTheRateIsKnown) {
    SourceTimeline t(48000, 1);
    PlainStretcher stretcher;
    const Placement r = run_device(t, stretcher, {400}, 0.9);
    EXPECT_NEAR(t.ratio(), 1.0, 460e-6) << "only a correction inside the learning budget";
}

TEST(SourceTimeline, ALargeErrorIsOneStepInAQuietMomentNotABend) {
    // Stamps jump 15 ms earlier (a driver that shortened its delay): far too
    // much to bend away, so the stretch between goes where the source is
    // quiet, in one cut.
    for (bool quiet : {true, false}) {
        SCOPED_TRACE(quiet ? "quiet at 23 s" : "never quiet");
        SourceTimeline t(48000, 1);
        PlainStretcher stretcher;
        Device d;
        d.level = [quiet](double at) { return quiet && at > 23 && at < 23.2 ? 0.0f : 0.5f; };
        // Earlier stamps from 20 s on.
        d.late = [](std::mt19937&, double captured) { return captured >= 20 ? 0.0 : 0.015; };
        const Placement r = run_device(t, stretcher, d, 40);
        ASSERT_EQ(t.steps().size(), 1u);
        EXPECT_NEAR(static_cast<double>(t.steps()[0].frames), -0.015 * 48000, 48);
        EXPECT_EQ(t.steps()[0].quiet, quiet);
        if (quiet) {
            EXPECT_NEAR(static_cast<double>(t.steps()[0].at) / 48000, 23.1, 0.1);
        }
        // Every second but the one with the step keeps its length exactly.
        std::size_t bent = 0;
        for (std::size_t i = 15; i < r.pitch.size(); ++i)
            bent += std::fabs(r.pitch[i] - 1) > 1e-6;
        EXPECT_EQ(bent, 1u);
        // A cut where it is quiet takes nothing that was heard; one forced
        // by time takes what lay where the stream had been.
        EXPECT_EQ(t.dropped_frames(), quiet ? 0u : static_cast<std::uint64_t>(0.015 * 48000));
    }
}

TEST(PlacedQueue, NothingLandsWhereWritingHasBeen) {
    PlacedQueue q(1);
    EXPECT_EQ(q.open_run(100), 0);
    q.append(std::vector<float>(50, 1.0f));
    std::vector<float> out(200, 0.0f);
    q.take(0, 200, out.data(), 1.0f);
    EXPECT_EQ(std::count(out.begin(), out.end(), 1.0f), 50);
    EXPECT_EQ(out[100], 1.0f);
    EXPECT_EQ(q.written(), 200);
    // A stream that stalled past the writing: what lands where writing has
    // been goes (50 frames from 150 on), the rest at its place.
    EXPECT_EQ(q.append(std::vector<float>(60, 2.0f)), 50);
    EXPECT_EQ(q.first_held(), 200);
    EXPECT_EQ(q.held_frames(), 10u);
    // A new run goes no earlier than what is held, and what of it lands
    // before the writing goes too.
    EXPECT_EQ(q.open_run(150), 60);
    q.clear();
    EXPECT_EQ(q.open_run(190), 0);
    EXPECT_EQ(q.append(std::vector<float>(30, 3.0f)), 10);
    EXPECT_EQ(q.first_held(), 200);
}

TEST(PlacedQueue, StepsMoveWhatIsHeldAndKeepItsAudio) {
    struct Case {
        const char* what;
        bool insert;
        std::int64_t at, frames;
        std::vector<float> expected;  // frames 0.. after the step
    };
    // Held: 1 1 1 1 0 0 0 0 2 2 from frame 0 (a quiet stretch in the middle).
    const std::vector<Case> cases = {
        {"silence in the middle", true, 6, 2, {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 2, 2}},
        {"silence at the start of the second run", true, 8, 1, {1, 1, 1, 1, 0, 0, 0, 0, 0, 2, 2}},
        {"a cut of quiet", false, 5, 2, {1, 1, 1, 1, 0, 0, 2, 2}},
        {"a cut across both runs", false, 3, 6, {1, 1, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlacedQueue q(1);
        q.open_run(0);
        q.append(std::vector<float>{1, 1, 1, 1, 0, 0});
        q.open_run(8);
        q.append(std::vector<float>{2, 2});
        if (c.insert)
            q.insert_silence(c.at, c.frames);
        else
            q.cut(c.at, c.frames);
        std::vector<float> out(c.expected.size(), 0.0f);
        q.take(0, out.size(), out.data(), 1.0f);
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(q.held_frames(), 0u);
    }
}

TEST(PlacedQueue, FindsQuietOnlyInWhatIsHeld) {
    PlacedQueue q(2);
    q.open_run(0);
    std::vector<float> loud(20, 0.5f), soft(20, 0.001f);
    q.append(loud);
    q.append(soft);  // 10 quiet frames at 10
    q.append(loud);
    EXPECT_EQ(q.find_quiet(0, 8, 0.01f), 10);
    EXPECT_EQ(q.find_quiet(0, 12, 0.01f), std::nullopt);
    q.open_run(60);  // 30 frames of silence between the runs
    q.append(loud);
    EXPECT_EQ(q.find_quiet(0, 12, 0.01f), 30);
    EXPECT_EQ(q.find_quiet(65, 5, 0.01f), std::nullopt) << "nothing after the end counts";
}

TEST(StampGate, TrustsOnlyStampsThatCanBeTrue) {
    struct Case {
        const char* what;
        std::vector<std::optional<double>> stamps;  // of chunks that arrived by 10 s
        bool last_trusted;
        bool by_arrival;
    };
    const std::vector<Case> cases = {
        {"on time", {9.0, 9.01}, true, false},
        {"captured a moment before the start", {-0.3}, true, false},
        {"from another epoch", {-400.0}, false, false},
        {"after its audio arrived", {9.0, 10.1}, false, false},
        {"running backwards", {9.0, 8.5}, false, false},
        {"none at all, again and again", std::vector<std::optional<double>>(8), false, true},
        {"from another epoch, again and again", std::vector<std::optional<double>>(8, -400.0),
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StampGate gate;
        std::optional<double> last;
        for (const auto& s : c.stamps)
            last = gate.check(s, 10.0);
        EXPECT_EQ(last.has_value(), c.last_trusted);
        EXPECT_EQ(gate.by_arrival(), c.by_arrival);
    }
    StampGate gate;
    gate.rate_implied(0.004);
    EXPECT_FALSE(gate.by_arrival());
    gate.rate_implied(-0.02);
    EXPECT_TRUE(gate.by_arrival()) << "a clock 2% off is not believed";
}

TEST(TimelineCuts, PausesAndJumpsComeOutOfTheRecordedTime) {
    TimelineCuts cuts;
    const std::int64_t s = NS_PER_SECOND;
    cuts.begin(10 * s);  // paused at 10 s
    EXPECT_TRUE(cuts.open());
    EXPECT_EQ(cuts.recorded(15 * s), 10 * s);
    EXPECT_EQ(cuts.timeline_at(12 * s), NO_CUT_END) << "not reached while paused";
    cuts.end(14 * s);
    cuts.add(20 * s, 3620 * s);  // slept an hour at 20 s
    EXPECT_EQ(cuts.recorded(3625 * s), 21 * s);
    EXPECT_EQ(cuts.timeline_at(21 * s), 3625 * s);
    EXPECT_EQ(cuts.timeline_at(9 * s), 9 * s);
    const std::optional<FrameCut> next = cuts.next_cut(11 * 48000, 48000);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->from, 10 * 48000);
    EXPECT_EQ(next->to, 14 * 48000);
    EXPECT_EQ(cuts.recorded_frame(16 * 48000, 48000), 12 * 48000);
    EXPECT_EQ(cuts.next_cut(3620 * 48000, 48000), std::nullopt);
}

TEST(TimelineUnits, FramesAndTimesRoundTrip) {
    for (std::uint32_t rate : {44100u, 48000u, 96000u}) {
        for (std::int64_t f : {0LL, 1LL, 12345LL, -7LL, 3'600LL * 96000}) {
            SCOPED_TRACE(std::to_string(rate) + " " + std::to_string(f));
            EXPECT_EQ(frames_in(ns_of(f, rate), rate), f);
        }
    }
}

}  // namespace
}  // namespace kestrune
