/*
 * Tests the level check: LevelMeters' short-term loudness reading, and a Controller mode that runs
 * capture sources only to drive meters, never writing a file. HeldStarts queues each source start
 * instead of running it, so a test decides when devices open and feeds the reports back through
 * on_source_report. CheckFixture wires fake backend, view and dialogs into a Controller and pumps
 * on_meter_tick in place of the window's timer. The order a test needs is this: a toggle or source
 * change queues starts, starter.run opens the devices, and only later ticks fill view.meters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "capture/source_start.hpp"
#include "controller/controller.hpp"
#include "processor/level_meters.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_view.hpp"
#include "support/temp_dir.hpp"
#include "text/path_text.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// A 997 Hz sine at level in every channel, fed in 10 ms blocks.
void feed_tone(LevelMeters& levels, std::uint16_t channels, std::uint32_t rate, float level,
               double seconds) {
    // Frames per 10 ms block, for example 480 at 48 kHz and 441 at 44.1 kHz.
    const std::size_t block = rate / 100;
    std::vector<float> samples(block * channels);
    std::uint64_t frame = 0;
    // The block count is seconds times 100, truncated toward zero, so 2.9 gives about 290 blocks.
    for (std::uint64_t n = 0; n < static_cast<std::uint64_t>(seconds * 100); ++n) {
        // frame runs on across blocks and calls, so the sine's phase never jumps at a block edge.
        for (std::size_t f = 0; f < block; ++f, ++frame) {
            const double t = static_cast<double>(frame) / rate;
            const float v = level * static_cast<float>(std::sin(2 * std::numbers::pi * 997.0 * t));
            for (std::uint16_t c = 0; c < channels; ++c)
                samples[f * channels + c] = v;
        }
        // This form of add carries the channel count and rate, which the short-term reading needs;
        // the two-argument add gives a peak only.
        levels.add(0, samples, channels, rate);
    }
}

TEST(LevelMeters, ShortTermLoudnessOfAKnownTone) {
    struct Case {
        const char* name;
        std::uint16_t channels;
        std::uint32_t rate;
        float level;
        float lufs;
    };
    // A 0.1 amplitude sine is -20 dBFS and reads -20 LUFS in stereo. With one channel only half
    // the power is summed, so it reads about 3 dB lower, at -23.01.
    const Case cases[] = {
        {"stereo -20 dBFS", 2, 48000, 0.1f, -20.0f},
        {"stereo -6 dBFS", 2, 44100, 0.5f, -6.02f},
        {"mono -20 dBFS counts one channel", 1, 48000, 0.1f, -23.01f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LevelMeters levels(1);
        // 2.9 s falls short of the 3 s window, and the further 1.2 s makes 4.1 s, which fills it.
        feed_tone(levels, c.channels, c.rate, c.level, 2.9);
        EXPECT_FALSE(levels.short_term(0)) << "blank before 3 s";
        feed_tone(levels, c.channels, c.rate, c.level, 1.2);
        ASSERT_TRUE(levels.short_term(0));
        EXPECT_NEAR(*levels.short_term(0), c.lufs, 0.2f);
    }
}

TEST(LevelMeters, ShortTermBlankBelowTheGateWithoutAFormatAndAfterAFormatChange) {
    LevelMeters levels(2);
    // 0.0001 amplitude sits below the gate, so no reading appears even after a full window.
    feed_tone(levels, 2, 48000, 0.0001f, 4.0);  // -80 dBFS
    EXPECT_FALSE(levels.short_term(0));

    // 384000 samples at 0.5, added without a format, give a peak but nothing to compute loudness
    // from.
    levels.add(1, std::vector<float>(48000 * 8, 0.5f));  // peaks only
    EXPECT_FALSE(levels.short_term(1));
    EXPECT_FLOAT_EQ(levels.take_peak(1), 0.5f);

    feed_tone(levels, 2, 48000, 0.1f, 4.0);
    ASSERT_TRUE(levels.short_term(0));
    // Another stream format: a fresh 3 s before a reading.
    feed_tone(levels, 1, 44100, 0.1f, 1.0);
    EXPECT_FALSE(levels.short_term(0));
}

// Keeps source starts for the test to run, as the window's workers would.
struct HeldStarts : SourceStarter {
    struct Request {
        SourceSpec spec;
        std::uint64_t index;
        std::shared_ptr<SampleBuffer> buffer;
        std::uint64_t number;
    };
    // Records the request instead of starting a worker thread, so nothing opens until run is
    // called.
    void start_worker(const SourceSpec& spec, std::uint64_t index,
                      std::shared_ptr<SampleBuffer> buffer, std::uint64_t number) override {
        requests.push_back({spec, index, std::move(buffer), number});
    }
    void post_report(std::unique_ptr<SourceStartReport>) override {}
    // Runs the starts asked for and hands their reports to the controller.
    void run(test::FakeBackend& backend, Controller& ctl) {
        // Moved out first, so any start asked for while these reports are handled stays queued for
        // the next run rather than being run in this loop.
        std::vector<Request> now = std::move(requests);
        requests.clear();
        for (Request& r : now) {
            auto report = std::make_unique<SourceStartReport>(
                run_source_start(backend, r.spec, r.index, std::move(r.buffer)));
            // Carries back the number the controller passed to start_worker, as a worker's report
            // would.
            report->recording = r.number;
            ctl.on_source_report(std::move(report));
        }
    }
    std::vector<Request> requests;
};

struct CheckFixture : ::testing::Test {
    CheckFixture() {
        std::filesystem::create_directory(dir / "out");
        backend.loopback.level = 0.5f;  // -6.02 dBFS
        backend.loopback.frequency = 997.0;
        // The speed lets a test reach the 3 s loudness window within its tick budget.
        backend.loopback.speed = 4.0;       // 3 s of audio in under a second
        backend.microphone.level = 0.125f;  // -18.06 dBFS
        // Recording output points into the temporary folder, so files_in_out can show that a check
        // writes nothing.
        view.set_text(Control::Output, path_display(dir / "out"));
        view.check(Control::SystemAudio);
    }
    // Meter ticks until done, as the window's timer gives them.
    template <typename Done>
    void tick_until(Done done) {
        // At most 400 ticks of 10 ms, about 4 s, so a condition that never comes true ends the
        // wait and the assertions after it report the failure.
        for (int i = 0; i < 400 && !done(); ++i) {
            std::this_thread::sleep_for(10ms);
            ctl.on_meter_tick();
        }
    }
    [[nodiscard]] bool shows(std::size_t meters) const { return view.meters.size() == meters; }
    [[nodiscard]] std::size_t files_in_out() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e :
             std::filesystem::recursive_directory_iterator(dir / "out"))
            ++n;
        return n;
    }

    test::TempDir dir;
    test::FakeBackend backend;
    test::FakeLocations places;
    test::FakeView view;
    test::FakeDialogs dialogs;
    HeldStarts starter;
    WindowState state;
    // Declared last, so every member it refers to is constructed before it and destroyed after it.
    Controller ctl{state, view, dialogs, ControllerServices{backend, places, starter}};
};

TEST_F(CheckFixture, MetersMoveFollowTheSelectionAndNothingIsWritten) {
    view.check(Control::CheckLevels);
    ctl.toggle_level_check();
    EXPECT_EQ(view.status_text(), CHECKING_TEXT);
    ASSERT_EQ(starter.requests.size(), 1u);
    EXPECT_EQ(starter.requests[0].spec, SourceSpec::system_audio());
    // Before starter.run only a request exists, so no device is running yet.
    EXPECT_EQ(backend.running(), 0) << "the window's thread opens nothing";
    starter.run(backend, ctl);
    EXPECT_EQ(backend.running(), 1);

    // Waits for both the meter and its short-term loudness, which needs the 3 s window.
    tick_until([&] { return shows(1) && view.meters[0].lufs; });
    ASSERT_TRUE(shows(1));
    EXPECT_EQ(view.meters[0].label, "System audio");
    EXPECT_NEAR(view.meters[0].level_db, -6.02f, 0.5f);
    ASSERT_TRUE(view.meters[0].lufs);
    // The loopback's 0.5 amplitude tone is expected to read -6.02 LUFS, the same as its peak in
    // dBFS.
    EXPECT_NEAR(*view.meters[0].lufs, -6.02f, 0.2f);

    // The microphone joins; the system audio leaves and its device is freed.
    view.check(Control::Mic);
    ctl.set_source_enabled(SourceSpec::default_microphone(), true);
    starter.run(backend, ctl);
    EXPECT_EQ(backend.running(), 2);
    // The wait is on the microphone's level, -18.06 dBFS, not on its loudness, which is still
    // blank.
    tick_until([&] { return shows(2) && view.meters[1].level_db > -19.0f; });
    ASSERT_TRUE(shows(2));
    EXPECT_EQ(view.meters[1].label, "Microphone");
    EXPECT_FALSE(view.meters[1].lufs) << "blank for its first 3 s";
    view.check(Control::SystemAudio, false);
    ctl.set_source_enabled(SourceSpec::system_audio(), false);
    // Disabling a source releases its device at once, while the meter list changes only on the
    // next tick.
    EXPECT_EQ(backend.running(), 1);
    ctl.on_meter_tick();
    ASSERT_TRUE(shows(1));
    EXPECT_EQ(view.meters[0].label, "Microphone");

    // Off: every device released, the meters gone, nothing on disk.
    view.check(Control::CheckLevels, false);
    ctl.toggle_level_check();
    EXPECT_EQ(backend.running(), 0);
    EXPECT_TRUE(view.meters.empty());
    EXPECT_EQ(view.status_text(), "Ready.");
    EXPECT_EQ(files_in_out(), 0u);
}

TEST_F(CheckFixture, StartRecordingEndsTheCheckAndItStaysOff) {
    view.check(Control::CheckLevels);
    ctl.toggle_level_check();
    starter.run(backend, ctl);
    tick_until([&] { return shows(1); });
    ASSERT_EQ(backend.running(), 1);

    ctl.toggle_recording();
    ASSERT_TRUE(state.recording.has_value());
    EXPECT_FALSE(state.check.has_value());
    EXPECT_FALSE(view.is_checked(Control::CheckLevels));
    EXPECT_FALSE(view.enabled(Control::CheckLevels));
    // Ending the check releases its capture; the one running device belongs to the recording.
    EXPECT_EQ(backend.running(), 1) << "only the take's own capture";
    ctl.stop_recording();
    EXPECT_TRUE(view.enabled(Control::CheckLevels));
    EXPECT_FALSE(view.is_checked(Control::CheckLevels));
    EXPECT_EQ(backend.running(), 0);
}

TEST_F(CheckFixture, AFailedDeviceShowsItsErrorAndAStartAfterTheEndIsReleased) {
    backend.microphone.fail_start = "Microphone access is denied";
    view.check(Control::Mic);
    view.check(Control::CheckLevels);
    ctl.toggle_level_check();
    starter.run(backend, ctl);
    // The failure goes to the status line, while the system audio source keeps its meter.
    EXPECT_EQ(view.status_text(),
              "Source failed to start: Failed to start mic: Microphone access is denied");
    EXPECT_TRUE(view.messages.empty()) << "a check asks nothing";
    tick_until([&] { return shows(1); });
    ASSERT_TRUE(shows(1));
    EXPECT_EQ(view.meters[0].label, "System audio");

    // Switched off before its start came back: the capture is not kept.
    backend.microphone.fail_start.reset();
    view.check(Control::Mic, false);
    ctl.set_source_enabled(SourceSpec::default_microphone(), false);
    view.check(Control::Mic);
    ctl.set_source_enabled(SourceSpec::default_microphone(), true);
    // Re-enabling the microphone queues a start that stays pending while the check is switched
    // off.
    ASSERT_EQ(starter.requests.size(), 1u);
    view.check(Control::CheckLevels, false);
    ctl.toggle_level_check();
    EXPECT_EQ(view.status_text(), "Ready.");
    // The late report arrives after the check has ended, and the capture it opened is released
    // rather than kept, leaving nothing running.
    starter.run(backend, ctl);
    EXPECT_EQ(backend.running(), 0);
    EXPECT_TRUE(ctl.may_close());
}

}  // namespace
}  // namespace kestrune
