/*
 * Tests for the recording window's controller, run against fakes. MachineBackend stands in for the
 * audio devices, HeldStarter, HeldArmer and HeldWorker keep asynchronous work until the test runs
 * it, and FakeView records what the controller shows. Window gathers these pieces, a fake clock
 * and the recorded time. Each call to controller() builds a new Controller over the same
 * WindowState and view, so a later Controller picks up what an earlier one left. The tests follow
 * a recording from start to save: arming, pausing, deadlines, markers, lost devices, shortcuts,
 * switching sources while recording, and saving on a worker.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "controller/controller.hpp"
#include "controller/source_status.hpp"
#include "support/bytes.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_view.hpp"
#include "support/temp_dir.hpp"
#include "text/path_text.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeDialogs;
using test::FakeView;

// The format every fake device reports and delivers: 48 kHz stereo 32-bit float.
constexpr OutputFormat NATIVE{48000, 2, 32, true};

// A capture that delivers nothing; it notes when it is released.
class QuietCapture : public CaptureHandle {
public:
    // Shares a counter with the backend, so a test can count how many captures have been
    // destroyed.
    explicit QuietCapture(std::shared_ptr<std::atomic<int>> released)
        : released_(std::move(released)) {}
    // Destruction is the only event this capture reports. Tests compare the counter before and
    // after, for example to see that a stopped source or a dropped late report gave back its
    // capture.
    ~QuietCapture() override { ++*released_; }

private:
    std::shared_ptr<std::atomic<int>> released_;
};

// A machine with system audio, a microphone, one more output and one more
// input; starts succeed unless told otherwise, and deliver 10 ms of silence
// at once unless quiet.
class MachineBackend : public CaptureBackend {
public:
    // Each probe and list call increments calls. A window that starts through the armer can then
    // be checked to have touched no device itself.
    std::optional<std::string> default_input_name() override {
        ++calls;
        return "Mic";
    }
    std::optional<OutputFormat> probe_input_format(const std::string&) override {
        ++calls;
        return NATIVE;
    }
    std::expected<OutputFormat, std::string> probe_loopback_format(
        const std::optional<std::string>&) override {
        ++calls;
        return NATIVE;
    }
    // A set mic_error makes only the default microphone fail to start. System audio and the named
    // devices still start.
    StartResult start_default_input(std::shared_ptr<SampleBuffer> buffer) override {
        if (mic_error)
            return std::unexpected(*mic_error);
        // Passes quiet_mic so the microphone can start without delivering any data, then attaches
        // mic_health so a test can mark the device lost or give it gaps.
        StartResult r = started(*buffer, quiet_mic);
        r->health = mic_health;
        return r;
    }
    StartResult start_named_input(const std::string&,
                                  std::shared_ptr<SampleBuffer> buffer) override {
        return started(*buffer);
    }
    StartResult start_loopback(const std::optional<std::string>&,
                               std::shared_ptr<SampleBuffer> buffer) override {
        return started(*buffer);
    }
    std::vector<InputDeviceEntry> list_input_devices() override {
        ++calls;
        return inputs;
    }
    std::vector<RenderEndpointEntry> list_render_endpoints() override {
        ++calls;
        return outputs;
    }

    // Shared by every start, and counted as a call too. Unless quiet, it pushes one chunk of 480
    // frames at once, which at 48 kHz is 10 ms of silence.
    StartResult started(SampleBuffer& buffer, bool quiet = false) {
        ++calls;
        if (!quiet) {
            SampleChunk chunk;
            // 480 frames times 2 channels gives 960 interleaved zero samples.
            chunk.samples.assign(480 * NATIVE.channels, 0.0f);
            // The chunk is stamped with the real steady clock, not the Window's fake clock.
            chunk.time = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch());
            buffer.push(std::move(chunk));
        }
        // Each start returns a fresh QuietCapture tied to the shared released counter, in the
        // native format.
        return StartedCapture{std::make_unique<QuietCapture>(released), NATIVE, 0, nullptr};
    }

    // While set, starting the default microphone fails with this text.
    std::optional<std::string> mic_error;
    bool quiet_mic = false;  // the microphone delivers nothing
    // Every call so far: a window that calls none cannot wait on a device.
    std::atomic<int> calls{0};
    // What the microphone's capture says about its device.
    std::shared_ptr<CaptureHealth> mic_health = std::make_shared<CaptureHealth>();
    // One extra input device. A test can replace the list before refreshing the device list.
    std::vector<InputDeviceEntry> inputs{{"Line In"}};
    // One extra render endpoint, which the window lists with a "[Loopback] " prefix.
    std::vector<RenderEndpointEntry> outputs{{"Headphones", "{id-2}"}};
    // A shared pointer, so captures still count their release after the backend that made them is
    // gone.
    std::shared_ptr<std::atomic<int>> released = std::make_shared<std::atomic<int>>(0);
};

// Keeps requested starts and posted reports until the test delivers them.
class HeldStarter : public SourceStarter {
public:
    // What one start request carried. recording identifies the recording the request belongs to,
    // which is how a late report is recognised.
    struct Request {
        SourceSpec spec;
        std::uint64_t index;
        std::uint64_t recording;
    };
    // Keeps the request and does not run it. The test then builds the matching SourceStartReport
    // by hand.
    void start_worker(const SourceSpec& spec, std::uint64_t index, std::shared_ptr<SampleBuffer>,
                      std::uint64_t recording) override {
        requests.push_back({spec, index, recording});
    }
    // Reports the controller posts for itself, such as "already active", wait here until the test
    // passes them to on_source_report.
    void post_report(std::unique_ptr<SourceStartReport> report) override {
        posted.push_back(std::move(report));
    }
    std::vector<Request> requests;
    std::vector<std::unique_ptr<SourceStartReport>> posted;
};

// Keeps the starts asked for until the test runs them.
class HeldArmer : public RecordingArmer {
public:
    // One arming request. number tells reports from different starts apart, and cancel is the flag
    // that Stop sets while arming.
    struct Request {
        RecordOptions options;
        std::uint64_t number;
        std::shared_ptr<std::atomic<bool>> cancel;
    };
    // Keeps the request without starting anything. The test later runs it through
    // Window::run_start and passes the result to on_armed.
    void arm(const RecordOptions& options, std::uint64_t number,
             std::shared_ptr<std::atomic<bool>> cancel) override {
        requests.push_back({options, number, std::move(cancel)});
    }
    std::vector<Request> requests;
};

// Holds the take's steps until the test runs them, as the window's worker
// thread would.
class HeldWorker : public TakeWorker {
public:
    // A take waiting to run, and the step it is to run.
    struct Held {
        std::unique_ptr<FinishingTake> take;
        TakeStep step;
    };
    // Queues the take in arrival order, as a worker thread would receive it.
    void run(std::unique_ptr<FinishingTake> take, TakeStep step) override {
        held.push_back({std::move(take), step});
    }
    // Runs the oldest step and hands its take back, as the posted message does.
    void finish_one(Controller ctl) {
        // An ASSERT in a void helper only leaves the helper, so the calling test goes on after a
        // failure here.
        ASSERT_FALSE(held.empty());
        // Takes the oldest step first, so steps run in the order the controller sent them.
        Held next = std::move(held.front());
        held.erase(held.begin());
        // Runs the step on the test's thread, with the real take code.
        run_take_step(*next.take, next.step);
        // Hands the take back as the worker's done message would. The controller may then ask a
        // question, queue another step or finish saving.
        ctl.on_take_step_done(std::move(next.take));
    }
    std::vector<Held> held;
};

// Everything one controller needs, together with the fake clock and recorded time the tests
// advance themselves.
struct Window {
    // The temporary directory is removed when the Window is destroyed, taking every output with
    // it.
    test::TempDir dir;
    MachineBackend backend;
    test::FakeLocations places;
    HeldStarter starter;
    // Absent: recordings start on the test's thread.
    std::optional<HeldArmer> armer;
    // How long a start waits for its sources before it goes on with the ones that are ready.
    std::chrono::milliseconds arm_wait = ARM_WAIT;
    FakeView view;
    FakeDialogs dialogs;
    // Shared by every Controller that controller() builds; the recording, arming and deadline live
    // here.
    WindowState state;
    // A fixed starting point for the fake clock, so deadlines such as clock + 3s are plain values.
    std::chrono::steady_clock::time_point clock{1000s};
    // What the processor reports as recorded: it stands still while paused.
    std::chrono::nanoseconds recorded{0};
    // With no worker, saving runs inside the call that stops the recording, so files exist as soon
    // as it returns.
    TakeWorker* worker = nullptr;  // none: saving runs at once

    // The output is an existing "out" folder, system audio is on, and the status starts as
    // "Ready.". The tests compare against these as the unchanged state.
    Window() {
        // Created up front, so a start does not warn that it created the folder.
        fs::create_directory(dir / "out");
        view.set_text(Control::Output, path_display(dir / "out"));
        view.check(Control::SystemAudio);
        view.set_status("Ready.");
    }
    // Builds a new Controller each time over the shared state and view. All the fakes and hooks
    // are passed in through ControllerServices.
    Controller controller() {
        // The clock is read through a lambda, so advance moves time for every Controller,
        // including ones made earlier.
        ControllerServices services{backend, places, starter, [this] { return clock; }};
        // Gives the Window's recorded counter, whichever Recorder is asked about.
        services.recorded_time = [this](const Recorder&) { return recorded; };
        // With no armer, the start runs on the test's thread and the recording exists as soon as
        // toggle_recording returns.
        services.armer = armer ? &*armer : nullptr;
        services.arm_wait = arm_wait;
        services.worker = worker;
        // The services are moved in; the Controller keeps references to state, view and dialogs.
        return Controller(state, view, dialogs, std::move(services));
    }
    // What the worker does with a held start: runs it, now.
    Result<Recorder> run_start(const HeldArmer::Request& request) {
        // Starts with the real Recorder code, using the request's own cancel flag and the Window's
        // arm wait. A test that swaps the flag can then act out a start that missed a Stop.
        RecorderServices services{backend, places};
        // The Recorder looks at this flag while it starts. If set before any file exists, the
        // start is abandoned.
        services.cancel = request.cancel;
        services.arm_wait = arm_wait;
        // Runs on the test's thread what the worker would run, and returns the result for
        // on_armed.
        return Recorder::start(request.options, std::move(services));
    }
    // Time passes; a running recording records it unless paused.
    void advance(std::chrono::nanoseconds span) {
        // Converts to the clock's duration, so 999ms and 1ms steps add up exactly.
        clock += std::chrono::duration_cast<std::chrono::steady_clock::duration>(span);
        // Recorded time grows only while a recording exists and is not paused. Time spent arming
        // or paused moves only the wall clock.
        if (state.recording && !state.recording->is_paused())
            recorded += span;
    }
    // Finds output files anywhere below a folder, such as stem files inside a session folder. A
    // test can look for ".recpart" leftovers instead of wavs.
    std::vector<fs::path> wavs(const fs::path& in, const char* extension = ".wav") const {
        std::vector<fs::path> out;
        for (const auto& e : fs::recursive_directory_iterator(in)) {
            if (e.path().extension() == extension)
                out.push_back(e.path());
        }
        return out;
    }
};

// The controls that must be disabled while recording or starting, and enabled again once idle.
constexpr Control LOCKED[] = {Control::Single, Control::StemsSilence, Control::StemsInstructed,
                              Control::Quality, Control::AskSave};

// A start without an armer runs at once. It writes to a .recpart file in the output folder and
// locks the mode, quality and ask-save controls. Sources, devices, output, repair and normalize
// stay usable.
TEST(Controller, StartAndStopFollowTheStateTable) {
    Window w;
    w.controller().toggle_recording();
    ASSERT_TRUE(w.state.recording.has_value());
    EXPECT_TRUE(w.view.messages.empty());
    const fs::path target = w.state.recording->target();
    EXPECT_EQ(target.parent_path(), w.dir / "out");
    EXPECT_EQ(target.extension(), ".recpart");
    EXPECT_EQ(w.view.text(Control::Status), "Recording to " + path_display(target));
    EXPECT_EQ(w.view.text(Control::StartStop), "&Stop Recording");
    // The duration label stays empty until one whole second has been recorded.
    EXPECT_EQ(w.view.text(Control::Duration), "");
    for (Control c : LOCKED)
        EXPECT_FALSE(w.view.enabled(c));
    for (Control c : {Control::Mic, Control::SystemAudio, Control::Devices, Control::Output,
                      Control::Repair, Control::Normalize}) {
        EXPECT_TRUE(w.view.enabled(c));
    }
    EXPECT_EQ(w.view.text(Control::Output), path_display(w.dir / "out"));  // unchanged
    EXPECT_EQ(w.view.text(Control::Pause), "Pa&use");
    EXPECT_TRUE(w.view.enabled(Control::Pause));
    EXPECT_TRUE(w.view.enabled(Control::Marker));

    // Runs before on_tick, so the tick sees one recorded second.
    w.advance(1s);
    w.controller().on_tick();
    EXPECT_EQ(w.view.text(Control::Duration), "Duration: 0m 1s");

    w.controller().toggle_recording();
    // Stopping with no worker saves at once: the recording is gone and exactly one wav is in the
    // output folder.
    EXPECT_FALSE(w.state.recording.has_value());
    EXPECT_EQ(w.view.text(Control::StartStop), "&Start Recording");
    EXPECT_EQ(w.view.text(Control::Duration), "");
    for (Control c : LOCKED)
        EXPECT_TRUE(w.view.enabled(c));
    EXPECT_FALSE(w.view.enabled(Control::Pause));
    EXPECT_FALSE(w.view.enabled(Control::Marker));
    // The .recpart has been turned into a wav, and the status names the saved file.
    const auto wavs = w.wavs(w.dir / "out");
    ASSERT_EQ(wavs.size(), 1u);
    EXPECT_EQ(w.view.text(Control::Status), "Saved: " + path_display(wavs[0]));
    // System audio alone of system audio and microphone: quiet, so asked (and declined).
    EXPECT_EQ(w.view.questions.size(), 1u);
}

// With an armer, the start only queues a request and shows "Starting...". Stop is available at
// once, but Pause and Marker are not until a Recorder exists.
TEST(Controller, StartingShowsAndStopGivesTheStartUpLeavingNoFiles) {
    Window w;
    w.armer.emplace();
    w.controller().toggle_recording();
    EXPECT_EQ(w.backend.calls, 0);  // the devices are the worker's business
    ASSERT_EQ(w.armer->requests.size(), 1u);
    EXPECT_TRUE(w.state.arming.has_value());
    EXPECT_FALSE(w.state.recording.has_value());
    EXPECT_EQ(w.view.text(Control::Status), "Starting...");
    EXPECT_EQ(w.view.text(Control::StartStop), "&Stop Recording");
    for (Control c : LOCKED)
        EXPECT_FALSE(w.view.enabled(c));
    EXPECT_FALSE(w.view.enabled(Control::Pause));
    EXPECT_FALSE(w.view.enabled(Control::Marker));
    // Five seconds pass while arming, but no recording exists, so recorded time stays zero and the
    // duration stays empty.
    w.advance(5s);
    w.controller().on_tick();
    EXPECT_EQ(w.view.text(Control::Duration), "");

    {
        SCOPED_TRACE("Stop while starting");
        // Stop while arming sets the request's cancel flag and returns the window to idle right
        // away, without waiting for the worker.
        w.controller().toggle_recording();
        EXPECT_TRUE(w.armer->requests[0].cancel->load());
        EXPECT_FALSE(w.state.arming.has_value());
        EXPECT_EQ(w.view.text(Control::Status), "Ready.");
        EXPECT_EQ(w.view.text(Control::StartStop), "&Start Recording");
        for (Control c : LOCKED)
            EXPECT_TRUE(w.view.enabled(c));
        // The worker saw the cancel before it made any file.
        w.controller().on_armed(w.armer->requests[0].number, w.run_start(w.armer->requests[0]));
        EXPECT_EQ(w.view.text(Control::Status), "Ready.");
        EXPECT_TRUE(w.view.messages.empty());
    }
    {
        SCOPED_TRACE("a start that had already begun when Stop came");
        w.controller().toggle_recording();
        ASSERT_EQ(w.armer->requests.size(), 2u);
        // A copy of the request. Its flag is swapped below for a fresh one that is not set, acting
        // out a start that was past its last check when Stop came.
        HeldArmer::Request request = w.armer->requests[1];
        w.controller().toggle_recording();
        request.cancel = std::make_shared<std::atomic<bool>>(false);  // too late to see it
        Result<Recorder> started = w.run_start(request);
        ASSERT_TRUE(started.has_value());
        // That start made files before its result arrived.
        EXPECT_FALSE(fs::is_empty(w.dir / "out"));
        w.controller().on_armed(request.number, std::move(started));
        EXPECT_FALSE(w.state.recording.has_value());
        // on_armed for a start that was stopped drops the Recorder and its files. The folder is
        // empty again.
        EXPECT_TRUE(fs::is_empty(w.dir / "out"));
        EXPECT_EQ(w.view.text(Control::StartStop), "&Start Recording");
    }
    {
        SCOPED_TRACE("an older start's report does not become the new recording");
        w.controller().toggle_recording();
        ASSERT_EQ(w.armer->requests.size(), 3u);
        // The second, already stopped request is run now, after a third start has begun.
        HeldArmer::Request older = w.armer->requests[1];
        older.cancel = std::make_shared<std::atomic<bool>>(false);
        w.controller().on_armed(older.number, w.run_start(older));
        // The older number does not match the current arming, so its Recorder does not become the
        // recording, and the status still shows the new start.
        EXPECT_FALSE(w.state.recording.has_value());
        EXPECT_EQ(w.view.text(Control::Status), "Starting...");
        // Only the result with the current request's number becomes the recording.
        w.controller().on_armed(w.armer->requests[2].number, w.run_start(w.armer->requests[2]));
        ASSERT_TRUE(w.state.recording.has_value());
        EXPECT_TRUE(w.view.text(Control::Status).starts_with("Recording to "));
        EXPECT_TRUE(w.view.enabled(Control::Pause));
        w.controller().stop_recording();
        // Exactly one wav remains after the stop, so the stale start left no wav behind.
        EXPECT_EQ(w.wavs(w.dir / "out").size(), 1u);
    }
}

// A timed run ends after it has recorded its length, not after that much wall time. While the
// quiet microphone has delivered nothing, the status names it as still starting.
TEST(Controller, TimedStartCountsFromTimeZeroAndNamesASourceStillStarting) {
    Window w;
    w.armer.emplace();
    w.arm_wait = 50ms;
    w.backend.quiet_mic = true;
    w.view.check(Control::Mic);
    w.state.deadline = w.clock + 3s;  // the entry's, as for --duration 3
    // start_recording with 3 seconds. The deadline set just before acts as the one computed when
    // the program was started with a duration.
    w.controller().start_recording(w.controller().gather_options(), 3);
    // Opening the devices takes longer than the recording is to last.
    w.advance(4s);
    // Four seconds of wall time have passed, but no recording exists yet, so the tick neither
    // stops anything nor closes the window.
    w.controller().on_tick();
    EXPECT_TRUE(w.state.arming.has_value());
    EXPECT_EQ(w.view.close_posts, 0);
    w.controller().on_armed(w.armer->requests[0].number, w.run_start(w.armer->requests[0]));
    ASSERT_TRUE(w.state.recording.has_value());
    // The quiet microphone has delivered nothing, so the status names it instead of the target.
    EXPECT_EQ(w.view.text(Control::Status), "Microphone is starting...");
    SampleChunk first;
    // 960 samples make one 10 ms chunk of 480 stereo frames.
    first.samples.assign(960, 0.0f);
    // Slot 1 is the microphone's, the slot its start requests use in the source switching test.
    w.state.recording->source_buffer(1)->push(std::move(first));
    w.advance(1s);
    w.controller().on_tick();
    EXPECT_TRUE(w.view.text(Control::Status).starts_with("Recording to "));
    // Only the second recorded after arming counts: the four seconds spent arming do not.
    EXPECT_EQ(w.view.text(Control::Duration), "Duration: 0m 1s");
    w.advance(2s);
    w.controller().on_tick();
    // Three recorded seconds end the run and post exactly one close.
    EXPECT_FALSE(w.state.recording.has_value());
    EXPECT_EQ(w.view.close_posts, 1);
}

// A device marked lost changes the status on the next tick. Its gaps are named in the saved
// summary.
TEST(Controller, StatusTellsWhileADeviceIsAwayAndTheSummaryMentionsTheGap) {
    Window w;
    w.view.check(Control::Mic);
    w.controller().toggle_recording();
    const std::string recording_status = w.view.text(Control::Status);
    ASSERT_TRUE(recording_status.starts_with("Recording to ")) << recording_status;
    CaptureHealth& mic = *w.backend.mic_health;

    // Lost and gaps are atomics in the device's health. The controller reads them on each tick,
    // not on a callback.
    mic.lost.store(true);  // unplugged
    mic.gaps.store(1);
    w.controller().on_tick();
    EXPECT_EQ(w.view.text(Control::Status), "Microphone lost, waiting for it to return...");
    // This status was not written by the controller for the lost device.
    w.view.set_status("Something else");  // a status of its own is not written over every tick
    w.controller().on_tick();
    EXPECT_EQ(w.view.text(Control::Status), "Something else");

    // When the device returns, the recording status is restored, replacing the other text that was
    // shown.
    mic.lost.store(false);  // back
    w.controller().on_tick();
    EXPECT_EQ(w.view.text(Control::Status), recording_status);

    w.controller().toggle_recording();
    const auto wavs = w.wavs(w.dir / "out");
    ASSERT_EQ(wavs.size(), 1u);
    // gaps was set to 1, so the saved status adds the away note naming the microphone.
    EXPECT_EQ(w.view.text(Control::Status),
              "Saved: " + path_display(wavs[0]) + " (silence where a device was away: Microphone)");

    // Several at once, as the texts put them.
    EXPECT_EQ(lost_status_text({SourceSpec::system_audio(), SourceSpec::default_microphone(),
                                SourceSpec::input_device("USB Mic")}),
              "System audio, Microphone and USB Mic lost, waiting for them to return...");
    // And what the machine's sleep took out, after the saved files.
    EXPECT_EQ(jumps_note(std::chrono::seconds(3725)),
              " (1h 2m 5s left out while the computer slept or the program was stopped)");
    // Zero gives an empty note, so nothing is appended.
    EXPECT_EQ(jumps_note(std::chrono::seconds(0)), "");
}

// gather_options reads each control as it is at the time of the call.
TEST(Controller, GatherOptionsReadsTheControls) {
    Window w;
    w.view.check(Control::Mic);
    w.view.check(Control::SystemAudio, false);
    w.view.check(Control::StemsInstructed);
    // Quality index 2 gives 48 kHz stereo 24-bit, the same as the studio preset.
    w.view.quality = 2;
    // The output text is taken as a path exactly as typed, spaces included.
    w.view.set_text(Control::Output, " spaced ");
    w.state.device_names = {"[Loopback] Headphones", "Line In", "Gone"};
    // Flags and names are matched by index. A name with no flag counts as off, and only names
    // whose flag is true become devices.
    w.state.device_on = {true, false};  // shorter: the third name is ignored
    RecordOptions o = w.controller().gather_options();
    EXPECT_TRUE(o.mic);
    EXPECT_FALSE(o.loopback);
    EXPECT_EQ(o.mode, RecordingMode::StemsInstructed);
    EXPECT_EQ(o.format, (OutputFormat{48000, 2, 24, false}));
    EXPECT_EQ(o.output_dir, fs::path(" spaced "));
    // The list keeps the name exactly as shown, "[Loopback] " prefix included.
    EXPECT_EQ(o.devices, std::vector<std::string>{"[Loopback] Headphones"});

    w.view.check(Control::StemsSilence);  // wins over instructed
    // A control the view does not have reads as unchecked, so the microphone is off.
    w.view.missing.insert(Control::Mic);
    // Index 0 and any index out of range both give no fixed format, so the device's own format is
    // used.
    for (int selection : {-1, 0, 5}) {
        w.view.quality = selection;
        o = w.controller().gather_options();
        EXPECT_FALSE(o.format.has_value()) << selection;
        EXPECT_FALSE(o.mic);
        EXPECT_EQ(o.mode, RecordingMode::StemsSilence);
    }
}

// Each scenario uses its own Window. Warnings that leave a recording running appear in the status,
// and also in a message box when a source failed. Having nowhere to write stops the start.
TEST(Controller, StartWarningsAndFailures) {
    {
        SCOPED_TRACE("created directory: status only");
        Window w;
        const fs::path fresh = w.dir / "fresh";
        w.view.set_text(Control::Output, path_display(fresh));
        // The output folder does not exist yet. The start creates it and warns about it only in
        // the status.
        w.controller().toggle_recording();
        ASSERT_TRUE(w.state.recording.has_value());
        EXPECT_EQ(w.view.text(Control::Status),
                  "Recording to " + path_display(w.state.recording->target()) +
                      " (warning: Created output directory " + path_display(fresh) + ")");
        EXPECT_TRUE(w.view.messages.empty());
        w.controller().stop_recording();
    }
    {
        SCOPED_TRACE("fallback directory and a failed microphone");
        Window w;
        test::write_bytes(w.dir / "file", {'x'});
        // The fallback place to record to when the chosen output cannot be used.
        w.places.working = w.dir / "work";
        fs::create_directory(*w.places.working);
        // A folder below an ordinary file can never be created, so that output is refused.
        w.view.set_text(Control::Output, path_display(w.dir / "file" / "sub"));
        w.view.check(Control::Mic);
        w.backend.mic_error = "device busy";
        w.controller().toggle_recording();
        ASSERT_TRUE(w.state.recording.has_value());
        // The output box is changed to show the folder actually used.
        EXPECT_EQ(w.view.text(Control::Output), path_display(*w.places.working));
        const std::string status = w.view.text(Control::Status);
        EXPECT_TRUE(status.starts_with("Recording to " + path_display(*w.places.working)))
            << status;
        // Both problems appear in one bracket in the status, separated by "; ".
        EXPECT_NE(status.find(" (warning: Could not write to "), std::string::npos) << status;
        EXPECT_NE(status.find("; Microphone failed to start: device busy)"), std::string::npos)
            << status;
        // A failed source also opens one warning box listing every problem, one per line after the
        // heading.
        ASSERT_EQ(w.view.messages.size(), 1u);
        EXPECT_TRUE(
            w.view.messages[0].text.starts_with("Recording is running, but:\n\nCould not "
                                                "write to "));
        EXPECT_TRUE(w.view.messages[0].text.ends_with("\nMicrophone failed to start: device busy"));
        EXPECT_EQ(w.view.messages[0].caption, "Recording started with problems");
        EXPECT_EQ(w.view.messages[0].icon, MessageIcon::Warning);
        w.controller().stop_recording();
    }
    {
        SCOPED_TRACE("no writable directory");
        Window w;
        // No fallback folder is set this time, so no folder can be written to.
        test::write_bytes(w.dir / "file", {'x'});
        w.view.set_text(Control::Output, path_display(w.dir / "file" / "sub"));
        w.controller().toggle_recording();
        EXPECT_FALSE(w.state.recording.has_value());
        EXPECT_EQ(w.view.text(Control::Status),
                  "Recording couldn't be started: no writeable output directory.");
        ASSERT_EQ(w.view.messages.size(), 1u);
        // The error box lists the folders that were tried.
        EXPECT_NE(w.view.messages[0].text.find("Tried:"), std::string::npos);
        EXPECT_EQ(w.view.messages[0].caption, "Cannot start recording");
        EXPECT_EQ(w.view.messages[0].icon, MessageIcon::Error);
        // The failed start leaves the window idle, with the controls unlocked.
        EXPECT_EQ(w.view.text(Control::StartStop), "&Start Recording");
        for (Control c : LOCKED)
            EXPECT_TRUE(w.view.enabled(c));
    }
}

// duration_text shows whole seconds as minutes and seconds, adding hours from 3600 seconds up.
// Zero gives an empty label unless paused.
TEST(Controller, DurationLabelBoundaries) {
    struct Case {
        std::uint64_t secs;
        const char* text;
    };
    const Case cases[] = {{0, ""},
                          {1, "Duration: 0m 1s"},
                          {7, "Duration: 0m 7s"},
                          {59, "Duration: 0m 59s"},
                          {60, "Duration: 1m 0s"},
                          {725, "Duration: 12m 5s"},
                          {3599, "Duration: 59m 59s"},
                          {3600, "Duration: 1h 0m 0s"},
                          {3725, "Duration: 1h 2m 5s"},
                          {90061, "Duration: 25h 1m 1s"},
                          {UINT64_MAX, "Duration: 5124095576030431h 0m 15s"}};
    for (const Case& c : cases)
        EXPECT_EQ(duration_text(c.secs), c.text) << c.secs;

    EXPECT_EQ(duration_text(65, true), "Duration: 1m 5s (paused)");
    // A paused label always shows, even at zero.
    EXPECT_EQ(duration_text(0, true), "Duration: 0m 0s (paused)");  // paused in its first second

    Window w;
    Controller ctl = w.controller();
    // With no recording, update_duration_label leaves the label empty.
    ctl.update_duration_label();  // never started: nothing
    EXPECT_EQ(w.view.text(Control::Duration), "");
    ctl.toggle_recording();
    w.advance(999ms);
    ctl.update_duration_label();
    // 999 ms rounds down to zero whole seconds, so the label stays empty.
    EXPECT_EQ(w.view.text(Control::Duration), "");
    w.advance(3599s - 999ms);
    ctl.update_duration_label();
    // Exactly 3599 recorded seconds, one short of the hour.
    EXPECT_EQ(w.view.text(Control::Duration), "Duration: 59m 59s");
    ctl.stop_recording();
}

// The taskbar marks a recording as active. Only a timed run also shows progress, as recorded time
// divided by length.
TEST(Controller, TaskbarShowsTheRecordingAndATimedOnesProgress) {
    Window w;
    w.controller().toggle_recording();
    EXPECT_TRUE(w.view.taskbar_recording);
    EXPECT_FALSE(w.view.taskbar_done.has_value());  // no end known
    w.controller().toggle_recording();
    EXPECT_FALSE(w.view.taskbar_recording);

    w.controller().start_recording(w.controller().gather_options(), 10);
    EXPECT_TRUE(w.view.taskbar_recording);
    EXPECT_EQ(w.view.taskbar_done, std::optional<double>(0.0));
    w.advance(2500ms);
    w.controller().on_meter_tick();
    ASSERT_TRUE(w.view.taskbar_done.has_value());
    // 2.5 recorded seconds out of 10 gives 0.25.
    EXPECT_NEAR(*w.view.taskbar_done, 0.25, 1e-9);
    w.controller().stop_recording();
    EXPECT_FALSE(w.view.taskbar_recording);
}

// With a worker, stopping hands the take over and saving happens in steps. The window stays open
// and Start stays disabled until the last step is back.
TEST(Controller, SavingRunsOnTheWorkerAndTheWindowClosesOnceItIsDone) {
    // A quiet mix of one source of two: the question comes between the
    // worker's steps, and Yes sends the normalising back to the worker.
    Window w;
    HeldWorker worker;
    w.worker = &worker;
    // The choice picked when the quiet-mix question is asked.
    w.view.choices = {0};  // peak
    w.controller().toggle_recording();
    w.advance(1s);
    w.controller().toggle_recording();
    ASSERT_EQ(worker.held.size(), 1u);
    // Nothing has been saved when Stop returns: the status shows 0% and no wav exists yet.
    EXPECT_EQ(w.view.text(Control::Status), "Saving... 0%");
    // The taskbar still shows activity while saving.
    EXPECT_TRUE(w.view.taskbar_recording);
    EXPECT_EQ(w.view.taskbar_done, std::optional<double>(0.0));
    EXPECT_FALSE(w.view.enabled(Control::StartStop));
    EXPECT_TRUE(w.wavs(w.dir / "out").empty());

    // Nothing new starts, and the window stays, while the take is saved.
    w.controller().toggle_recording();
    EXPECT_FALSE(w.state.recording.has_value());
    // may_close refuses while a take is still held by the worker.
    EXPECT_FALSE(w.controller().may_close());
    EXPECT_EQ(w.view.close_posts, 0);

    // The first step ends with the quiet-mix question, which queues a second step to normalize.
    worker.finish_one(w.controller());
    EXPECT_EQ(w.view.questions.size(), 1u);
    ASSERT_EQ(worker.held.size(), 1u);
    EXPECT_EQ(worker.held[0].step, TakeStep::Normalize);
    EXPECT_TRUE(w.view.messages.empty());
    EXPECT_EQ(w.view.close_posts, 0);

    // The second step finishes saving. A message reports the count, the status names the file, and
    // exactly one close is posted.
    worker.finish_one(w.controller());
    ASSERT_EQ(w.view.messages.size(), 1u);
    EXPECT_EQ(w.view.messages[0].text, "Normalized 1 file(s).");
    const auto wavs = w.wavs(w.dir / "out");
    ASSERT_EQ(wavs.size(), 1u);
    EXPECT_TRUE(w.view.text(Control::Status).starts_with("Saved: " + path_display(wavs[0])));
    EXPECT_TRUE(w.view.enabled(Control::StartStop));
    EXPECT_FALSE(w.view.taskbar_recording);
    EXPECT_EQ(w.view.close_posts, 1);
    EXPECT_TRUE(w.controller().may_close());
}

// save_and_close sends the take to the worker without any question or save dialog, even with
// ask-save on and a yes ready. A second call queues nothing more.
TEST(Controller, AConsoleStopSavesWithoutAQuestionAndASecondOneLosesNothing) {
    // Ctrl+C (or a closed console, or the end of the session) comes while
    // recording or while a take the user stopped is being saved, and then
    // once more: the take is saved where it was recorded, nobody is asked
    // anything, and the window closes once, after it is saved.
    for (const bool stopped_first : {false, true}) {
        SCOPED_TRACE(stopped_first ? "while saving" : "while recording");
        Window w;
        HeldWorker worker;
        w.worker = &worker;
        w.view.check(Control::AskSave);
        w.view.answers = {true};
        w.controller().toggle_recording();
        w.advance(1s);
        if (stopped_first)
            w.controller().toggle_recording();
        w.controller().save_and_close();
        // The repeated call finds the take already on its way and adds no step.
        w.controller().save_and_close();
        EXPECT_FALSE(w.state.recording.has_value());
        ASSERT_EQ(worker.held.size(), 1u);
        EXPECT_EQ(w.view.close_posts, 0);

        worker.finish_one(w.controller());
        EXPECT_TRUE(worker.held.empty());
        EXPECT_TRUE(w.view.questions.empty());
        EXPECT_TRUE(w.dialogs.save_as_suggestions.empty());
        EXPECT_EQ(w.wavs(w.dir / "out").size(), 1u);
        // The .recpart was turned into a wav and none is left.
        EXPECT_TRUE(w.wavs(w.dir / "out", ".recpart").empty());
        EXPECT_EQ(w.view.close_posts, 1);
    }
}

// In stems mode the target is a session folder inside the output folder, not a .recpart file.
TEST(Controller, StemsStatusNamesTheSessionFolder) {
    Window w;
    w.view.check(Control::Single, false);
    w.view.check(Control::StemsSilence);
    w.controller().toggle_recording();
    ASSERT_TRUE(w.state.recording.has_value());
    const fs::path target = w.state.recording->target();
    EXPECT_TRUE(fs::is_directory(target)) << target;
    EXPECT_EQ(target.parent_path(), w.dir / "out");
    EXPECT_EQ(w.view.text(Control::Status), "Recording to " + path_display(target));
    w.controller().stop_recording();
}

// Without an armer, a timed run stops on the first tick at or past its length, saves, and posts
// one close.
TEST(Controller, DeadlineStopsTheRecordingAndClosesTheWindow) {
    Window w;
    w.controller().start_recording(w.controller().gather_options(), 5);
    ASSERT_TRUE(w.state.recording.has_value());
    // One millisecond short of five seconds.
    w.advance(4999ms);
    w.controller().on_tick();
    EXPECT_TRUE(w.state.recording.has_value());
    EXPECT_EQ(w.view.close_posts, 0);
    w.advance(1ms);
    w.controller().on_tick();
    EXPECT_FALSE(w.state.recording.has_value());
    EXPECT_EQ(w.view.close_posts, 1);
    EXPECT_EQ(w.wavs(w.dir / "out").size(), 1u);
    // The mix of one source of two is quiet, but a timed run has nobody to ask:
    // the question would hold the program open for ever.
    EXPECT_TRUE(w.view.questions.empty());

    // A duration beyond the clock's range saturates instead of wrapping into the past.
    Window far;
    // UINT64_MAX seconds cannot be added to the clock without overflowing, so the deadline is
    // capped and stays in the future.
    far.controller().start_recording(far.controller().gather_options(), UINT64_MAX);
    ASSERT_TRUE(far.state.deadline.has_value());
    EXPECT_GT(*far.state.deadline, far.clock);
    far.advance(10s);
    far.controller().on_tick();
    EXPECT_TRUE(far.state.recording.has_value());
    far.controller().stop_recording();

    // A failed automatic start still closes the window at the entry's deadline.
    Window failed;
    // A deadline with no recording acts as an automatic start that failed.
    failed.state.deadline = failed.clock + 5s;
    failed.clock += 6s;
    failed.controller().on_tick();
    // The tick past that deadline closes the window even though nothing was recorded.
    EXPECT_EQ(failed.view.close_posts, 1);
}

// Pausing freezes the label and clears the deadline. Resuming sets a new deadline from the
// recorded time still left.
TEST(Controller, PauseHoldsTheDurationAndATimedRunCountsRecordedTime) {
    Window w;
    w.controller().start_recording(w.controller().gather_options(), 5);
    ASSERT_TRUE(w.state.recording.has_value());
    w.advance(2s);
    w.controller().on_meter_tick();
    EXPECT_EQ(w.view.text(Control::Duration), "Duration: 0m 2s");

    w.controller().toggle_pause();
    EXPECT_TRUE(w.state.recording->is_paused());
    EXPECT_EQ(w.view.text(Control::Pause), "Res&ume");
    EXPECT_EQ(w.view.text(Control::Duration), "Duration: 0m 2s (paused)");
    // The taskbar shows the paused state, and markers can still be added while paused.
    EXPECT_TRUE(w.view.taskbar_paused);
    EXPECT_TRUE(w.view.enabled(Control::Marker));
    // No deadline while paused: the timer that ends the run is not armed.
    EXPECT_FALSE(w.state.deadline.has_value());

    // Far past five seconds of wall time, but only two recorded.
    w.advance(60s);
    // Sixty paused seconds add no recorded time, so the run goes on.
    w.controller().on_tick();
    ASSERT_TRUE(w.state.recording.has_value());
    EXPECT_EQ(w.view.close_posts, 0);
    EXPECT_EQ(w.view.text(Control::Duration), "Duration: 0m 2s (paused)");
    ASSERT_TRUE(w.view.taskbar_done.has_value());
    // Two recorded seconds out of five gives 0.4.
    EXPECT_NEAR(*w.view.taskbar_done, 0.4, 1e-9);

    w.controller().toggle_pause();
    EXPECT_FALSE(w.state.recording->is_paused());
    EXPECT_EQ(w.view.text(Control::Pause), "Pa&use");
    EXPECT_EQ(w.view.text(Control::Duration), "Duration: 0m 2s");
    EXPECT_FALSE(w.view.taskbar_paused);
    // Resuming sets the deadline to the time left: 5 s minus 2 recorded leaves 3 s from now.
    EXPECT_EQ(w.state.deadline, std::optional(w.clock + 3s));

    w.advance(2999ms);
    w.controller().on_tick();
    EXPECT_TRUE(w.state.recording.has_value());
    // 2 s plus 2.999 s rounds down to 4 whole seconds.
    EXPECT_EQ(w.view.text(Control::Duration), "Duration: 0m 4s");
    w.advance(1ms);
    w.controller().on_tick();
    EXPECT_FALSE(w.state.recording.has_value());
    EXPECT_EQ(w.view.close_posts, 1);
    EXPECT_EQ(w.wavs(w.dir / "out").size(), 1u);
}

TEST(Controller, StopWhilePausedSavesAndResetsTheButtons) {
    Window w;
    Controller ctl = w.controller();
    // Pause and marker do nothing while idle; the status is unchanged.
    ctl.toggle_pause();  // idle: nothing to pause
    ctl.add_marker();
    EXPECT_EQ(w.view.text(Control::Status), "Ready.");

    ctl.toggle_recording();
    w.advance(1s);
    ctl.toggle_pause();
    w.advance(1s);
    ctl.toggle_recording();
    // Stopping while paused saves the take just as stopping while recording does.
    EXPECT_FALSE(w.state.recording.has_value());
    const auto wavs = w.wavs(w.dir / "out");
    ASSERT_EQ(wavs.size(), 1u);
    EXPECT_EQ(w.view.text(Control::Status), "Saved: " + path_display(wavs[0]));
    // Every pause indicator is reset, so the next recording does not start paused.
    EXPECT_EQ(w.view.text(Control::Pause), "Pa&use");
    EXPECT_EQ(w.view.text(Control::Duration), "");
    EXPECT_FALSE(w.view.enabled(Control::Pause));
    EXPECT_FALSE(w.view.enabled(Control::Marker));
    EXPECT_FALSE(w.view.taskbar_recording);
    EXPECT_FALSE(w.view.taskbar_paused);

    // The next recording starts unpaused.
    ctl.toggle_recording();
    EXPECT_FALSE(w.state.recording->is_paused());
    EXPECT_EQ(w.view.text(Control::Pause), "Pa&use");
    ctl.stop_recording();
}

// A marker shows its number and recorded time in the status for NOTICE_TIME. After that the status
// a tick would show comes back.
TEST(Controller, MarkersShowBrieflyWithoutHidingALostDevice) {
    Window w;
    w.view.check(Control::Mic);
    Controller ctl = w.controller();
    ctl.toggle_recording();
    const std::string recording_status = w.view.text(Control::Status);
    w.advance(65s);
    ctl.add_marker();
    // Sixty-five recorded seconds are shown as 1m 5s.
    EXPECT_EQ(w.view.text(Control::Status), "Marker 1 at 1m 5s");
    w.advance(2s);
    ctl.add_marker();
    EXPECT_EQ(w.view.text(Control::Status), "Marker 2 at 1m 7s");
    w.advance(NOTICE_TIME - 1ms);
    ctl.on_meter_tick();
    // One millisecond before the notice ends, the marker text is still shown.
    EXPECT_EQ(w.view.text(Control::Status), "Marker 2 at 1m 7s");
    w.advance(1ms);
    ctl.on_meter_tick();
    // Once the notice has ended, the recording status comes back.
    EXPECT_EQ(w.view.text(Control::Status), recording_status);

    {
        SCOPED_TRACE("a lost device's status comes back after the notice");
        w.backend.mic_health->lost.store(true);
        ctl.on_tick();
        const std::string lost = "Microphone lost, waiting for it to return...";
        ASSERT_EQ(w.view.text(Control::Status), lost);
        ctl.add_marker();
        // The marker notice is shown over the lost message for a while.
        EXPECT_EQ(w.view.text(Control::Status), "Marker 3 at 1m 10s");
        w.advance(NOTICE_TIME);
        ctl.on_tick();
        // When the notice ends, the lost message comes back, because the device is still away.
        EXPECT_EQ(w.view.text(Control::Status), lost);
    }
    {
        SCOPED_TRACE("a device that returns during a notice is told at once");
        ctl.add_marker();
        w.backend.mic_health->lost.store(false);
        // A device that returns replaces the notice at once with the recording status.
        ctl.on_tick();
        EXPECT_EQ(w.view.text(Control::Status), recording_status);
        w.advance(NOTICE_TIME);
        ctl.on_meter_tick();
        EXPECT_EQ(w.view.text(Control::Status), recording_status);
    }
    {
        SCOPED_TRACE("a status shown during a notice stays");
        ctl.add_marker();
        // A status set by something other than the notice is kept when the notice ends.
        w.view.set_status("Source failed to start: no such device");
        w.advance(NOTICE_TIME);
        ctl.on_meter_tick();
        EXPECT_EQ(w.view.text(Control::Status), "Source failed to start: no such device");
    }
    {
        SCOPED_TRACE("a marker while paused");
        ctl.toggle_pause();
        w.advance(10s);
        // Pausing stops recorded time, so the ten seconds add nothing. Marker 6 shows the time at
        // which recording was paused.
        ctl.add_marker();
        EXPECT_EQ(w.view.text(Control::Status), "Marker 6 at 1m 19s");
    }
    ctl.stop_recording();
    const std::string saved = w.view.text(Control::Status);
    EXPECT_TRUE(saved.starts_with("Saved: ")) << saved;
    w.advance(NOTICE_TIME);
    ctl.on_meter_tick();
    // Stopping ended the notice as well, so the saved status is not replaced later.
    EXPECT_EQ(w.view.text(Control::Status), saved);  // the notice ended with the recording
}

// Global shortcuts call the same actions as the buttons. Shortcuts another program has taken are
// named in the shortcuts line and in the status.
TEST(Controller, ShortcutsActAsTheButtonsAndNameTheHeldOnes) {
    Window w;
    Controller ctl = w.controller();
    {
        SCOPED_TRACE("the line and the status");
        // With nothing taken, the line lists all three shortcuts and the status is left alone.
        ctl.show_shortcuts({});
        EXPECT_EQ(w.view.text(Control::Shortcuts),
                  "Shortcuts in any program: Ctrl+Alt+R Start/Stop, Ctrl+Alt+P Pause/Resume, "
                  "Ctrl+Alt+M Marker");
        EXPECT_EQ(w.view.text(Control::Status), "Ready.");
        // One taken shortcut: the line lists the others and marks that one, and the status says
        // its button still works.
        ctl.show_shortcuts({WindowCommand::Marker});
        EXPECT_EQ(w.view.text(Control::Shortcuts),
                  "Shortcuts in any program: Ctrl+Alt+R Start/Stop, Ctrl+Alt+P Pause/Resume; "
                  "Ctrl+Alt+M is taken");
        EXPECT_EQ(w.view.text(Control::Status),
                  "Shortcut Ctrl+Alt+M is taken by another program; the Marker button still "
                  "works.");
        // All three taken: they are named in button order, and every button is said to still work.
        ctl.show_shortcuts({WindowCommand::Marker, WindowCommand::StartStop, WindowCommand::Pause});
        EXPECT_EQ(w.view.text(Control::Shortcuts),
                  "Shortcuts Ctrl+Alt+R, Ctrl+Alt+P and Ctrl+Alt+M are taken by another program.");
        EXPECT_EQ(w.view.text(Control::Status),
                  "Shortcuts Ctrl+Alt+R, Ctrl+Alt+P and Ctrl+Alt+M are taken by another program; "
                  "the Start Recording, Pause and Marker buttons still work.");
    }
    {
        SCOPED_TRACE("no recording starts from inside a dialog");
        // The second argument means a dialog is open. While idle, no shortcut starts anything
        // then.
        ctl.on_shortcut(WindowCommand::StartStop, true);
        ctl.on_shortcut(WindowCommand::Pause, true);
        ctl.on_shortcut(WindowCommand::Marker, false);
        EXPECT_FALSE(w.state.recording.has_value());
        EXPECT_EQ(w.wavs(w.dir / "out").size(), 0u);
    }
    ctl.on_shortcut(WindowCommand::StartStop, false);
    ASSERT_TRUE(w.state.recording.has_value());
    EXPECT_EQ(w.view.text(Control::StartStop), "&Stop Recording");
    w.advance(3s);
    ctl.on_shortcut(WindowCommand::Marker, false);
    EXPECT_EQ(w.view.text(Control::Status), "Marker 1 at 0m 3s");
    // A running recording answers even while a message box is open.
    ctl.on_shortcut(WindowCommand::Pause, true);
    EXPECT_TRUE(w.state.recording->is_paused());
    EXPECT_EQ(w.view.text(Control::Duration), "Duration: 0m 3s (paused)");
    ctl.on_shortcut(WindowCommand::Pause, false);
    EXPECT_FALSE(w.state.recording->is_paused());
    // Stop works even with a dialog open, and saves at once because there is no worker.
    ctl.on_shortcut(WindowCommand::StartStop, true);
    EXPECT_FALSE(w.state.recording.has_value());
    EXPECT_EQ(w.wavs(w.dir / "out").size(), 1u);
}

// Refreshing lists loopback endpoints first with a "[Loopback] " prefix, then inputs, each marked
// on or off. A flag follows its name to a new position.
TEST(Controller, DeviceListRefreshKeepsFlagsByName) {
    Window w;
    w.controller().refresh_device_list();
    EXPECT_EQ(w.state.device_names, (std::vector<std::string>{"[Loopback] Headphones", "Line In"}));
    EXPECT_EQ(w.view.list_items, (std::vector<std::string>{"off  \u2014  [Loopback] Headphones",
                                                           "off  \u2014  Line In"}));
    // Space while idle only flips the item; the next start includes it.
    w.view.selection = 1;
    // Space toggles only the selected item while idle, returns true, and keeps the selection.
    EXPECT_TRUE(w.controller().toggle_device_item());
    EXPECT_EQ(w.view.list_items[1], "on   \u2014  Line In");
    EXPECT_EQ(w.view.selection, std::optional<std::size_t>(1));
    EXPECT_EQ(w.controller().gather_options().devices, std::vector<std::string>{"Line In"});

    // A new device appears before Line In. Line In moves to index 2 and stays on.
    w.backend.inputs = {{"USB Mic"}, {"Line In"}};
    w.controller().refresh_device_list();
    EXPECT_EQ(w.view.list_items,
              (std::vector<std::string>{"off  \u2014  [Loopback] Headphones",
                                        "off  \u2014  USB Mic", "on   \u2014  Line In"}));

    w.view.selection.reset();
    // With nothing selected, toggling does nothing and returns false. The flags are as the refresh
    // left them.
    EXPECT_FALSE(w.controller().toggle_device_item());
    EXPECT_EQ(w.state.device_on, (std::vector<bool>{false, false, true}));
}

// Turning a source off while recording stops only it and gives back its capture. Turning one on
// asks the starter and disables its control until a report arrives. Reports from another recording
// are dropped.
TEST(Controller, SwitchingSourcesWhileRecording) {
    Window w;
    w.view.check(Control::Mic);
    w.controller().refresh_device_list();
    w.controller().toggle_recording();
    ASSERT_TRUE(w.state.recording.has_value());
    Recorder& rec = *w.state.recording;
    ASSERT_TRUE(rec.is_source_running(SourceSpec::default_microphone()));

    {
        SCOPED_TRACE("microphone off, then on again");
        w.controller().set_source_enabled(SourceSpec::default_microphone(), false);
        EXPECT_FALSE(rec.is_source_running(SourceSpec::default_microphone()));
        EXPECT_TRUE(rec.is_source_running(SourceSpec::system_audio()));
        // Only the microphone's capture has been released.
        EXPECT_EQ(*w.backend.released, 1);
        EXPECT_TRUE(w.view.enabled(Control::Mic));

        w.controller().set_source_enabled(SourceSpec::default_microphone(), true);
        // The control stays disabled until the start report arrives.
        EXPECT_FALSE(w.view.enabled(Control::Mic));
        ASSERT_EQ(w.starter.requests.size(), 1u);
        EXPECT_EQ(w.starter.requests[0].spec, SourceSpec::default_microphone());
        // The default microphone uses slot 1.
        EXPECT_EQ(w.starter.requests[0].index, 1u);
        w.view.focus.reset();
        // A successful report for the current recording and slot adds the capture, enables the
        // control again and focuses it.
        w.controller().on_source_report(std::make_unique<SourceStartReport>(SourceStartReport{
            SourceSpec::default_microphone(), 1,
            CaptureSource{SourceSpec::default_microphone(),
                          std::make_unique<QuietCapture>(w.backend.released), nullptr},
            w.starter.requests[0].recording}));
        EXPECT_TRUE(w.view.enabled(Control::Mic));
        EXPECT_EQ(w.view.focus, std::optional<Control>(Control::Mic));
        EXPECT_TRUE(rec.is_source_running(SourceSpec::default_microphone()));
        EXPECT_TRUE(w.view.messages.empty());
    }
    {
        SCOPED_TRACE("enabling a running source reports already active");
        // System audio is already running. The controller posts a report saying so instead of
        // starting it again.
        w.controller().set_source_enabled(SourceSpec::system_audio(), true);
        EXPECT_FALSE(w.view.enabled(Control::SystemAudio));
        ASSERT_EQ(w.starter.posted.size(), 1u);
        ASSERT_FALSE(w.starter.posted[0]->result.has_value());
        EXPECT_EQ(w.starter.posted[0]->result.error(), "already active");
        // An "already active" report only enables the control again. It shows no message and keeps
        // the recording status.
        w.controller().on_source_report(std::move(w.starter.posted[0]));
        EXPECT_TRUE(w.view.enabled(Control::SystemAudio));
        EXPECT_TRUE(w.view.messages.empty());
        EXPECT_TRUE(w.view.text(Control::Status).starts_with("Recording to "))
            << w.view.text(Control::Status);
    }
    {
        SCOPED_TRACE("a device that had no slot gets one and is started");
        w.view.selection = 0;
        // While recording, turning on a device that was off also starts it. It gets a new slot at
        // the end of the recording's list.
        EXPECT_TRUE(w.controller().toggle_device_item());
        EXPECT_EQ(w.view.list_items[0], "on   \u2014  [Loopback] Headphones");
        EXPECT_FALSE(w.view.enabled(Control::Devices));
        ASSERT_EQ(w.starter.requests.size(), 2u);
        EXPECT_EQ(w.starter.requests[1].spec, SourceSpec::loopback_device("[Loopback] Headphones"));
        // The new slot is the last index, one less than the number of sources.
        EXPECT_EQ(w.starter.requests[1].index, w.state.recording->total_sources() - 1);
    }
    {
        SCOPED_TRACE("a source that fails to start");
        // A failed report shows the error in the status and in a message box, and enables and
        // focuses the device list. The recording continues.
        w.controller().on_source_report(std::make_unique<SourceStartReport>(SourceStartReport{
            SourceSpec::input_device("Line In"), 2, std::unexpected(std::string("no such device")),
            w.starter.requests[1].recording}));
        EXPECT_TRUE(w.view.enabled(Control::Devices));
        EXPECT_EQ(w.view.focus, std::optional<Control>(Control::Devices));
        EXPECT_EQ(w.view.text(Control::Status), "Source failed to start: no such device");
        ASSERT_EQ(w.view.messages.size(), 1u);
        EXPECT_EQ(w.view.messages[0].text, "A source could not be started:\nno such device");
        EXPECT_EQ(w.view.messages[0].caption, "Source failed to start");
        EXPECT_TRUE(w.state.recording.has_value());
    }
    w.controller().stop_recording();
    // The id of the recording that has just been stopped. Reports carrying it are late.
    const std::uint64_t ended = w.starter.requests[0].recording;
    const auto late_report = [&] {
        return std::make_unique<SourceStartReport>(SourceStartReport{
            SourceSpec::default_microphone(), 1,
            CaptureSource{SourceSpec::default_microphone(),
                          std::make_unique<QuietCapture>(w.backend.released), nullptr},
            ended});
    };
    {
        SCOPED_TRACE("a late report after the stop is dropped and its capture released");
        const int before = *w.backend.released;
        w.view.messages.clear();
        // A report for a stopped recording is dropped: its capture is released and nothing is
        // shown.
        w.controller().on_source_report(late_report());
        EXPECT_EQ(*w.backend.released, before + 1);
        EXPECT_TRUE(w.view.messages.empty());
        EXPECT_TRUE(w.view.enabled(Control::Mic));
    }
    {
        SCOPED_TRACE("... also when the next recording has a slot of that index");
        // The next recording runs without the microphone, so slot 1 exists but is off.
        w.view.check(Control::Mic, false);
        w.controller().toggle_recording();
        ASSERT_TRUE(w.state.recording.has_value());
        ASSERT_FALSE(w.state.recording->is_source_running(SourceSpec::default_microphone()));
        const int before = *w.backend.released;
        // The same index is not enough: the recording id differs, so the capture is released and
        // the slot stays off.
        w.controller().on_source_report(late_report());
        EXPECT_EQ(*w.backend.released, before + 1);
        EXPECT_FALSE(w.state.recording->is_source_running(SourceSpec::default_microphone()));
        EXPECT_FALSE(w.state.recording->is_source_enabled(1));
        w.controller().stop_recording();
    }
    // Switching while idle starts nothing.
    w.controller().set_source_enabled(SourceSpec::default_microphone(), true);
    EXPECT_TRUE(w.view.enabled(Control::Mic));
    EXPECT_EQ(w.starter.requests.size(), 2u);
}

}  // namespace
}  // namespace kestrune
