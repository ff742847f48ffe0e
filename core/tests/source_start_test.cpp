/*
 * Tests the capture start-up pieces. run_source_start turns a source description into one backend
 * start call and prefixes any failure with the source. Small helpers format error texts, pass a
 * start result out of a capture thread, store the first text set, tell same-named devices apart
 * and find a device again after it returns. follow_device is driven by a fake device and a fake
 * clock; every sleep advances time and runs a script, so losses, retries, dropped failing streams
 * and default-device moves happen at exact milliseconds.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <utility>

#include "capture/capture_texts.hpp"
#include "capture/device_follow.hpp"
#include "capture/device_names.hpp"
#include "capture/set_once_text.hpp"
#include "capture/source_start.hpp"
#include "capture/start_channel.hpp"

namespace kestrune {
namespace {

// A capture handle that does nothing, just enough to make a started capture non-null.
class NoCapture : public CaptureHandle {};

// Records what the worker asked for; starts succeed unless a failure text is set.
class ScriptedBackend : public CaptureBackend {
public:
    // When set, every start call fails with this text.
    std::optional<std::string> failure;
    std::vector<RenderEndpointEntry> endpoints;
    // One entry per start call, naming its kind and target, so tests can check which call was made
    // and that none was when a device is missing.
    std::vector<std::string> calls;

    std::optional<std::string> default_input_name() override { return "Mic"; }
    std::optional<OutputFormat> probe_input_format(const std::string&) override {
        return std::nullopt;
    }
    std::expected<OutputFormat, std::string> probe_loopback_format(
        const std::optional<std::string>&) override {
        return OutputFormat{48000, 2, 32, true};
    }
    StartResult start_default_input(std::shared_ptr<SampleBuffer>) override {
        return outcome("default input");
    }
    StartResult start_named_input(const std::string& name, std::shared_ptr<SampleBuffer>) override {
        return outcome("input " + name);
    }
    StartResult start_loopback(const std::optional<std::string>& id,
                               std::shared_ptr<SampleBuffer>) override {
        return outcome("loopback " + id.value_or("default"));
    }
    std::vector<InputDeviceEntry> list_input_devices() override { return {}; }
    std::vector<RenderEndpointEntry> list_render_endpoints() override { return endpoints; }

private:
    // Logs the call first, so failing starts are recorded too.
    StartResult outcome(std::string call) {
        calls.push_back(std::move(call));
        if (failure)
            return std::unexpected(*failure);
        // Succeeds with a float stereo format and a null health pointer.
        return StartedCapture{std::make_unique<NoCapture>(), OutputFormat{48000, 2, 32, true}, 0,
                              nullptr};
    }
};

TEST(RunSourceStart, StartsEachKindAndPrefixesItsFailures) {
    struct Case {
        SourceSpec spec;
        std::string call;  // empty: no start is attempted
        std::string error;
    };
    // A loopback device name loses its "[Loopback] " prefix and the rest is looked up among render
    // endpoints by name, giving the id passed to start_loopback; an unknown name fails before any
    // start call.
    const std::vector<Case> cases = {
        {SourceSpec::system_audio(), "loopback default", "Failed to start loopback: boom"},
        {SourceSpec::default_microphone(), "default input", "Failed to start mic: boom"},
        {SourceSpec::input_device("USB Mic"), "input USB Mic", "Failed to start USB Mic: boom"},
        {SourceSpec::loopback_device("[Loopback] Headphones"), "loopback {hp}",
         "Failed to start loopback [Loopback] Headphones: boom"},
        {SourceSpec::loopback_device("[Loopback] Speakers"), "",
         "[Loopback] Speakers: device not found"},
        // Ten bytes are not the prefix: the whole name is looked up.
        {SourceSpec::loopback_device("[Loopback]"), "loopback {odd}",
         "Failed to start loopback [Loopback]: boom"},
    };
    for (bool fails : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.spec.name + (fails ? " failing" : " starting"));
            ScriptedBackend backend;
            backend.endpoints = {{"Headphones", "{hp}"}, {"[Loopback]", "{odd}"}};
            if (fails)
                backend.failure = "boom";
            auto buffer = std::make_shared<SampleBuffer>();
            // Failures are also printed to stderr, so that output is captured and compared.
            testing::internal::CaptureStderr();
            SourceStartReport report = run_source_start(backend, c.spec, 7, buffer);
            const std::string err = testing::internal::GetCapturedStderr();

            EXPECT_EQ(report.spec, c.spec);
            EXPECT_EQ(report.spec.name, c.spec.name);
            // The caller's index comes back untouched, so each result can be matched to its slot.
            EXPECT_EQ(report.index, 7u);
            EXPECT_EQ(backend.calls,
                      c.call.empty() ? std::vector<std::string>{} : std::vector{c.call});
            // A missing device fails even when starts would succeed.
            if (fails || c.call.empty()) {
                ASSERT_FALSE(report.result);
                EXPECT_EQ(report.result.error(), c.error);
                EXPECT_EQ(err, c.error + "\n");
            } else {
                ASSERT_TRUE(report.result);
                EXPECT_EQ(report.result->spec.name, c.spec.name);
                EXPECT_NE(report.result->capture, nullptr);
                // The scripted backend supplies no health object, and the report passes that on.
                EXPECT_EQ(report.result->health, nullptr);
                EXPECT_EQ(err, "");
            }
        }
    }
}

TEST(CaptureTexts, CodesStepsAndLogPlace) {
    // Codes print as 0x with eight uppercase hex digits, zero-padded, after the step name.
    EXPECT_EQ(step_error("Initialize", 0x88890003u), "Initialize: 0x88890003");
    EXPECT_EQ(step_error("Start", 0x5u), "Start: 0x00000005");
    EXPECT_EQ(hex_code(0xFFFFFFFFu), "0xFFFFFFFF");
    // The log text ends in a newline; the stderr line does not.
    EXPECT_EQ(loopback_log_text("GetService: 0x88890003"),
              "Loopback error: GetService: 0x88890003\n");
    EXPECT_EQ(loopback_stderr_line("GetService: 0x88890003"),
              "Loopback capture error: GetService: 0x88890003");
    EXPECT_EQ(unsupported_format_line("F64"), "Mic stream: unsupported sample format F64");
    // Noun and verb follow the count: 1 sample was, 480 samples were.
    EXPECT_EQ(non_finite_line("Mic stream", 1),
              "Mic stream: 1 sample that was not a number was recorded as silence");
    EXPECT_EQ(non_finite_line("Loopback capture", 480),
              "Loopback capture: 480 samples that were not numbers were recorded as silence");
    // The log sits beside the program; with no program path it is a bare name, which
    // std::filesystem resolves against the current directory.
    EXPECT_EQ(loopback_log_path(std::filesystem::path("/opt/k/kestrune.exe")),
              std::filesystem::path("/opt/k/kestrune_loopback_error.txt"));
    EXPECT_EQ(loopback_log_path(std::filesystem::path("kestrune.exe")),
              std::filesystem::path("kestrune_loopback_error.txt"));
    EXPECT_EQ(loopback_log_path(std::nullopt),
              std::filesystem::path("kestrune_loopback_error.txt"));
}

TEST(StartChannel, StartedErrorOrThreadGone) {
    {
        auto channel = std::make_shared<StartChannel>();
        std::thread t([sender = StartSender(channel)]() mutable { sender.started(); });
        // wait blocks until the thread reports, so it is called before join.
        EXPECT_TRUE(channel->wait());
        t.join();
    }
    {
        auto channel = std::make_shared<StartChannel>();
        std::thread t([sender = StartSender(channel)]() mutable {
            sender.failed("Initialize: 0x88890008");
            sender.started();  // too late: the first report stands
        });
        t.join();
        // The thread finished before wait, and the report it left is still read.
        EXPECT_EQ(channel->wait(), std::unexpected(std::string("Initialize: 0x88890008")));
    }
    {
        auto channel = std::make_shared<StartChannel>();
        // The sender is dropped without reporting, which wait sees as the thread having exited.
        std::thread t([sender = StartSender(channel)] {});
        EXPECT_EQ(channel->wait(), std::unexpected(std::string(MIC_THREAD_EXITED)));
        t.join();
    }
}

TEST(SetOnceText, FirstWriterWinsAcrossThreads) {
    SetOnceText cell;
    EXPECT_EQ(cell.get(), std::nullopt);
    std::vector<std::thread> writers;
    std::atomic<int> winners{0};
    for (int i = 0; i < 8; ++i)
        writers.emplace_back([&, i] { winners += cell.set("id" + std::to_string(i)) ? 1 : 0; });
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(winners.load(), 1);
    const auto first = cell.get();
    ASSERT_TRUE(first);
    // Later sets fail and leave the first text in place.
    EXPECT_FALSE(cell.set("later"));
    EXPECT_EQ(cell.get(), first);
}

TEST(DeviceNames, NamesakesAreToldApartInTheirOrder) {
    struct Case {
        const char* what;
        std::vector<std::string> in, out;
    };
    // Repeats get " (2)", " (3)" in list order. A numbered name anywhere in the list is skipped,
    // so the second A becomes "A (3)" although "A (2)" comes after it.
    const Case cases[] = {
        {"all different", {"A", "B"}, {"A", "B"}},
        {"two headsets",
         {"Headset", "Speakers", "Headset"},
         {"Headset", "Speakers", "Headset (2)"}},
        {"three", {"A", "A", "A"}, {"A", "A (2)", "A (3)"}},
        // A device really called "A (2)" keeps its name; the namesake moves on.
        {"a name already taken", {"A", "A", "A (2)"}, {"A", "A (3)", "A (2)"}},
        {"empty names too", {"", ""}, {"", " (2)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(distinct_device_names(c.in), c.out);
    }
}

TEST(DeviceNames, AReturningDeviceIsFoundByIdThenContainerThenBaseName) {
    // Container ids are plain strings here; only equality between them matters.
    const std::string usb = "{5F1C0E62-0B7A-4C1E-9A3B-6D2E8F4A1C11}";
    const std::string dock = "{0A1B2C3D-0000-4000-8000-112233445566}";
    // The container all built-in devices share, which find_returning_device does not treat as
    // identifying.
    const std::string built_in(BUILT_IN_CONTAINER_ID);
    const EndpointIdentity headset{"id-1", usb, "Headset Microphone"};
    struct Case {
        const char* what;
        EndpointIdentity wanted;
        std::vector<EndpointIdentity> active;
        std::optional<std::size_t> found;
    };
    // Matching goes in order: same endpoint id, then same container with the same base name, then
    // base name alone when a container is empty. A foreign container or the built-in one never
    // matches on container. The result is an index into active.
    const Case cases[] = {
        {"same identifier first, whatever its name",
         headset,
         {{"id-9", usb, "Headset Microphone"}, {"id-1", usb, "Renamed"}},
         1},
        {"another port: new identifier, same container, \"2- \" before its name",
         headset,
         {{"id-3", built_in, "Microphone Array"}, {"id-7", usb, "2- Headset Microphone"}},
         1},
        {"a container with two endpoints takes the one with its base name",
         headset,
         {{"id-5", usb, "Headset Line In"}, {"id-6", usb, "3- Headset Microphone"}},
         1},
        {"the container unreadable now: by base name",
         headset,
         {{"id-3", built_in, "Microphone Array"}, {"id-8", "", "2- Headset Microphone"}},
         1},
        {"built-in devices share a container, which tells nothing",
         {"id-1", built_in, "Microphone Array"},
         {{"id-2", built_in, "Line In"}},
         std::nullopt},
        {"another device in another container is not it",
         headset,
         {{"id-2", dock, "Dock Microphone"}},
         std::nullopt},
        {"a name that only starts with digits is not a prefix",
         {"id-1", "", "2-Way Radio"},
         {{"id-2", "", "Way Radio"}, {"id-3", "", "2-Way Radio"}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(find_returning_device(c.wanted, c.active), c.found);
    }
    // base_device_name strips a leading "digits- " prefix and leaves other names alone; "2-Way"
    // has no space after the dash, so its digits stay.
    EXPECT_EQ(base_device_name("12- Speakers"), "Speakers");
    EXPECT_EQ(base_device_name("Speakers"), "Speakers");
}

// A device that comes and goes on a hand-moved clock: each poll is 1 ms.
struct ScriptedDevice : DeviceOpener {
    // Reports the device's state at each pump and logs when follow_device gives up on it.
    struct Stream : DeviceStream {
        ScriptedDevice& d;
        explicit Stream(ScriptedDevice& device) : d(device) {}
        PumpResult pump() override {
            // A missing device wins over failing: Gone before Failed.
            if (!d.present)
                return PumpResult::Gone;
            return d.failing ? PumpResult::Failed : PumpResult::Ok;
        }
        void failed_persistently() override { d.given_up.push_back(d.now_ms); }
    };
    // Time moves only in sleep_for.
    struct Clock : CycleClock {
        ScriptedDevice& d;
        std::chrono::nanoseconds t{0};
        explicit Clock(ScriptedDevice& device) : d(device) {}
        std::chrono::nanoseconds now() override { return t; }
        // Each sleep advances the clock and runs the script at the new whole millisecond, so
        // scripted changes happen between polls.
        void sleep_for(std::chrono::nanoseconds step) override {
            t += step;
            d.at(std::chrono::duration_cast<std::chrono::milliseconds>(t).count());
        }
    };

    // Switched by the script to unplug and replug the device.
    bool present = true;
    bool failing = false;  // present, but every capture call fails
    bool default_moved = false;
    std::vector<long long> given_up;  // when a failing stream was dropped
    std::vector<long long> opened;    // when open found the device
    std::vector<long long> tried;     // every attempt
    std::function<void(long long)> script;
    std::atomic<bool> stop{false};
    long long now_ms = 0;

    void at(long long ms) {
        now_ms = ms;
        script(ms);
    }
    std::unique_ptr<DeviceStream> open() override {
        tried.push_back(now_ms);
        if (!present)
            return nullptr;
        opened.push_back(now_ms);
        return std::make_unique<Stream>(*this);
    }
    // Reports a default-device move once, then clears the flag.
    bool default_changed() override { return std::exchange(default_moved, false); }
};

TEST(FollowDevice, RetriesALostDeviceEveryTwoSecondsAndMovesWithTheDefault) {
    ScriptedDevice device;
    ScriptedDevice::Clock clock(device);
    CaptureHealth health;
    std::vector<std::pair<long long, bool>> lost_seen;
    // Records health.lost before applying that millisecond's change, so each entry shows the state
    // the previous poll left.
    device.script = [&](long long ms) {
        lost_seen.emplace_back(ms, health.lost.load());
        if (ms == 100)
            device.present = false;  // unplugged
        if (ms == 5000)
            device.present = true;  // plugged in again
        if (ms == 6500)
            device.default_moved = true;
        if (ms == 7000)
            device.stop.store(true);
    };
    // Starts with a working stream and a 1 ms poll; follow_device returns once stop is set at
    // 7000.
    follow_device(device, std::make_unique<ScriptedDevice::Stream>(device), device.stop, health,
                  clock, std::chrono::milliseconds(1));

    // Lost at 100 and tried at once, then every 2 s until it is back; the
    // default's move reopens at once.
    EXPECT_EQ(device.tried, (std::vector<long long>{100, 2100, 4100, 6100, 6500}));
    EXPECT_EQ(device.opened, (std::vector<long long>{6100, 6500}));
    // The loss and the default move leave two gaps.
    EXPECT_EQ(health.gaps.load(), 2u);
    EXPECT_FALSE(health.lost.load());
    const auto lost_at = [&](long long ms) {
        for (const auto& [t, lost] : lost_seen)
            if (t == ms)
                return lost;
        return false;
    };
    // The poll at 100 sets lost, which the script first sees at 101; the reopen at 6100 clears it,
    // seen from 6101.
    EXPECT_FALSE(lost_at(100));
    EXPECT_TRUE(lost_at(101));
    EXPECT_TRUE(lost_at(6100));
    EXPECT_FALSE(lost_at(6101));
}

TEST(FollowDevice, AFailedStartAndPersistentErrorsAreLossesThatAreRetried) {
    ScriptedDevice device;
    ScriptedDevice::Clock clock(device);
    CaptureHealth health;
    bool lost_at_1000 = false;
    bool lost_at_3000 = false;
    device.present = false;  // held by another program when the take starts
    device.script = [&](long long ms) {
        if (ms == 1000) {
            lost_at_1000 = health.lost.load();
            device.present = true;
        }
        // A short run of errors is weathered; one that lasts is a loss.
        if (ms == 3000) {
            lost_at_3000 = health.lost.load();
            device.failing = true;
        }
        if (ms == 3200)
            device.failing = false;
        if (ms == 4000)
            device.failing = true;
        if (ms == 5000)
            device.failing = false;
        if (ms == 7000)
            device.stop.store(true);
    };
    // A null first stream is a failed start, handled like a loss: lost is set and the first open
    // is tried at 1 ms.
    follow_device(device, nullptr, device.stop, health, clock, std::chrono::milliseconds(1));

    EXPECT_TRUE(lost_at_1000);
    // Reopened at 2001, so no longer lost at 3000; the 200 ms of errors that follow are not enough
    // to drop it.
    EXPECT_FALSE(lost_at_3000);
    // Failing from 4000: dropped once it has failed for half a second, and
    // reopened two seconds later, in the same capture.
    EXPECT_EQ(device.given_up, (std::vector<long long>{4500}));
    // Tries keep a 2 s rhythm from 1 ms; after the drop at 4500 the next try waits until 6500,
    // although failing cleared at 5000.
    EXPECT_EQ(device.tried, (std::vector<long long>{1, 2001, 6500}));
    EXPECT_EQ(device.opened, (std::vector<long long>{2001, 6500}));
    EXPECT_EQ(health.gaps.load(), 1u);
    EXPECT_FALSE(health.lost.load());
}

}  // namespace
}  // namespace kestrune
