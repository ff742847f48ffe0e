// A recording starts when its sources do: the real Recorder and processor,
// fed by fake devices that are slow to deliver or to open; every check reads
// the stems on disk.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>

#include "recorder/recorder.hpp"
#include "support/fake_backend.hpp"
#include "support/recpart_reader.hpp"
#include "support/temp_dir.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

constexpr OutputFormat FLOAT_STEREO{48000, 2, 32, true};
constexpr std::size_t BLOCK = 4800;  // 100 ms at 48 kHz

// The tone's amplitude in one 100 ms block of the first channel (a single
// DFT bin).
double tone_in_block(const test::RecpartData& d, std::size_t block, double frequency) {
    double re = 0, im = 0;
    const std::uint16_t channels = d.format.channels;
    for (std::size_t f = 0; f < BLOCK; ++f) {
        const std::size_t at = (block * BLOCK + f) * channels;
        const double w = 2.0 * std::numbers::pi * frequency * static_cast<double>(f) / 48000.0;
        re += d.samples[at] * std::cos(w);
        im += d.samples[at] * std::sin(w);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(BLOCK);
}

// Seconds into the file of the first sample that is not silence.
double onset_seconds(const test::RecpartData& d) {
    for (std::size_t i = 0; i < d.samples.size(); ++i)
        if (d.samples[i] != 0.0f)
            return static_cast<double>(i / d.format.channels) / 48000.0;
    return -1;
}

test::FakeDevice tone(double frequency, std::chrono::milliseconds first_audio) {
    test::FakeDevice d = test::fake_device(FLOAT_STEREO);
    d.frequency = frequency;
    d.start_delay = first_audio;
    return d;
}

// Delegates to a fake backend; opening the named input blocks for a while,
// as a Bluetooth headset or a USB microphone waking up does.
class SlowOpenBackend final : public CaptureBackend {
public:
    test::FakeBackend fake;
    std::chrono::milliseconds open_time{0};

    std::optional<std::string> default_input_name() override { return fake.default_input_name(); }
    std::optional<OutputFormat> probe_input_format(const std::string& name) override {
        return fake.probe_input_format(name);
    }
    std::expected<OutputFormat, std::string> probe_loopback_format(
        const std::optional<std::string>& id) override {
        return fake.probe_loopback_format(id);
    }
    StartResult start_default_input(std::shared_ptr<SampleBuffer> buffer) override {
        return fake.start_default_input(std::move(buffer));
    }
    StartResult start_named_input(const std::string& name,
                                  std::shared_ptr<SampleBuffer> buffer) override {
        std::this_thread::sleep_for(open_time);
        return fake.start_named_input(name, std::move(buffer));
    }
    StartResult start_loopback(const std::optional<std::string>& id,
                               std::shared_ptr<SampleBuffer> buffer) override {
        return fake.start_loopback(id, std::move(buffer));
    }
    std::vector<InputDeviceEntry> list_input_devices() override {
        return fake.list_input_devices();
    }
    std::vector<RenderEndpointEntry> list_render_endpoints() override {
        return fake.list_render_endpoints();
    }
};

struct ArmingTest : ::testing::Test {
    test::TempDir dir;
    test::FakeLocations locations;
    std::shared_ptr<SlowOpenBackend> backend = std::make_shared<SlowOpenBackend>();

    RecordOptions options() const {
        RecordOptions o;
        o.output_dir = dir / "out";
        o.mode = RecordingMode::StemsSilence;
        o.mic = true;
        o.devices = {"Line In"};
        return o;
    }
    Recorder start() {
        RecorderServices services{*backend, locations};
        services.backend_owner = backend;
        Result<Recorder> r = Recorder::start(options(), std::move(services));
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text);
        return std::move(*r);
    }
};

TEST_F(ArmingTest, TimeZeroWaitsForTheReadySourcesAndASlowOneJoinsLate) {
    // System audio delivers at once, the microphone after 0.5 s, the line
    // input after 3 s: past the 2 s wait.
    backend->fake.loopback = tone(440, 0ms);
    backend->fake.microphone = tone(1000, 500ms);
    backend->fake.inputs = {{"Line In", tone(2000, 3000ms)}};
    Recorder rec = start();
    EXPECT_EQ(rec.starting_sources(), std::vector{SourceSpec::input_device("Line In")});
    rec.end_after(4s);
    std::this_thread::sleep_for(3500ms);
    EXPECT_TRUE(rec.starting_sources().empty());
    const StopResult result = std::move(rec).stop();
    EXPECT_EQ(result.used_sources, 3u);
    ASSERT_EQ(result.files.size(), 3u);

    const test::RecpartData loop = test::read_recpart(result.files[0]);
    const test::RecpartData mic = test::read_recpart(result.files[1]);
    const test::RecpartData line = test::read_recpart(result.files[2]);
    for (const test::RecpartData* d : {&loop, &mic, &line})
        EXPECT_EQ(d->frames(), 4u * 48000);
    // Both ready sources are heard from the first block on: the recording
    // began when the microphone had delivered, not before.
    for (std::size_t block = 0; block < 40; ++block) {
        SCOPED_TRACE(block);
        EXPECT_GT(tone_in_block(loop, block, 440), 0.45);
        EXPECT_GT(tone_in_block(mic, block, 1000), 0.45);
    }
    // The line input comes in where its first audio was captured: 3 s after
    // the start, 2.5 s after time zero.
    EXPECT_NEAR(onset_seconds(line), 2.5, 0.1);
    EXPECT_GT(tone_in_block(line, 27, 2000), 0.45);
}

TEST_F(ArmingTest, ADeviceSlowToOpenJoinsLateOrIsReleasedWhenNotWantedAnyMore) {
    backend->fake.loopback = tone(440, 0ms);
    backend->fake.default_input.reset();
    backend->fake.inputs = {{"Line In", tone(2000, 0ms)}};
    backend->open_time = 2500ms;
    {
        SCOPED_TRACE("joins the running recording");
        Recorder rec = start();
        EXPECT_EQ(rec.starting_sources(), std::vector{SourceSpec::input_device("Line In")});
        rec.end_after(3s);
        std::this_thread::sleep_for(1500ms);
        const StopResult result = std::move(rec).stop();
        ASSERT_EQ(result.files.size(), 2u);
        const test::RecpartData loop = test::read_recpart(result.files[0]);
        const test::RecpartData line = test::read_recpart(result.files[1]);
        EXPECT_EQ(loop.frames(), 3u * 48000);
        EXPECT_EQ(line.frames(), 3u * 48000);
        EXPECT_GT(tone_in_block(loop, 0, 440), 0.45);
        EXPECT_NEAR(onset_seconds(line), 2.5, 0.1);
    }
    {
        SCOPED_TRACE("switched off while it opens");
        Recorder rec = start();
        const SourceSpec line = SourceSpec::input_device("Line In");
        rec.disable_source(line);
        EXPECT_TRUE(rec.starting_sources().empty());
        std::this_thread::sleep_for(1000ms);  // it has opened meanwhile
        EXPECT_FALSE(rec.is_source_running(line));
        EXPECT_FALSE(rec.is_source_enabled(*rec.source_index(line)));
        EXPECT_EQ(std::move(rec).stop().used_sources, 1u);
    }
    {
        SCOPED_TRACE("opens only after the stop");
        Recorder rec = start();
        const StopResult result = std::move(rec).stop();
        EXPECT_EQ(result.used_sources, 1u);
        std::this_thread::sleep_for(1000ms);
        EXPECT_EQ(backend->fake.running(), 0);
        EXPECT_EQ(backend->fake.started(), 6);
    }
}

TEST_F(ArmingTest, CancelledWhileWaitingLeavesNothing) {
    backend->fake.loopback = tone(440, 0ms);
    backend->fake.microphone = tone(1000, 3000ms);
    RecorderServices services{*backend, locations};
    services.backend_owner = backend;
    services.cancel = std::make_shared<std::atomic<bool>>(false);
    std::jthread stop_soon([cancel = services.cancel] {
        std::this_thread::sleep_for(300ms);
        cancel->store(true);
    });
    Result<Recorder> r = Recorder::start(options(), std::move(services));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, START_CANCELLED);
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    for (int i = 0; i < 100 && backend->fake.running() != 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(backend->fake.running(), 0);
}

}  // namespace
}  // namespace kestrune
