#pragma once
// The logic of the main window: options from the controls, starting,
// pausing and stopping the Recorder, markers, the controls' states, the
// duration label, switching sources while recording and the workers'
// reports. Runs on the window's thread only; the window procedure builds one
// per message.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_backend.hpp"
#include "capture/device_list_worker.hpp"
#include "capture/source_start.hpp"
#include "controller/finishing_take.hpp"
#include "controller/shortcuts.hpp"
#include "controller/view.hpp"
#include "controller/window_state.hpp"
#include "record_options.hpp"
#include "session/session_locations.hpp"

namespace kestrune {

inline constexpr const char* ALREADY_ACTIVE = "already active";
inline constexpr const char* PAUSE_TEXT = "Pa&use";
inline constexpr const char* RESUME_TEXT = "Res&ume";
inline constexpr const char* CHECKING_TEXT = "Checking levels: nothing is recorded.";
// How long a notice (a marker made) holds the status line.
inline constexpr std::chrono::seconds NOTICE_TIME{3};

// Source starts while recording run off the window's thread and come back as
// reports, the way posted window messages do.
class SourceStarter {
public:
    virtual ~SourceStarter() = default;
    // Starts the source on a worker that later delivers its report to
    // Controller::on_source_report.
    // The report carries `recording` back.
    virtual void start_worker(const SourceSpec& spec, std::uint64_t index,
                              std::shared_ptr<SampleBuffer> buffer, std::uint64_t recording) = 0;
    // Delivers report later, as a posted message.
    virtual void post_report(std::unique_ptr<SourceStartReport> report) = 0;
};

// Recordings start off the window's thread, since their sources may take
// seconds to open and to deliver.
class RecordingArmer {
public:
    virtual ~RecordingArmer() = default;
    // Runs Recorder::start on a worker that later delivers its result to
    // Controller::on_armed with this number, as a posted message.
    virtual void arm(const RecordOptions& options, std::uint64_t number,
                     std::shared_ptr<std::atomic<bool>> cancel) = 0;
};

// Runs a take's long steps off the window's thread.
class TakeWorker {
public:
    virtual ~TakeWorker() = default;
    // Runs step on the take on a worker, which then hands the take to
    // Controller::on_take_step_done on the window's thread, as a posted
    // message does.
    virtual void run(std::unique_ptr<FinishingTake> take, TakeStep step) = 0;
};

struct ControllerServices {
    CaptureBackend& backend;
    const SessionLocations& locations;
    SourceStarter& starter;
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
    WriterConfig writer = {};
    // The time a recording has recorded: its processor's figure, unless a
    // test stands in for the processor.
    std::function<std::chrono::nanoseconds(const Recorder&)> recorded_time =
        [](const Recorder& recording) { return recording.recorded_time(); };
    // Absent: a recording starts on the calling thread, waiting arm_wait at
    // most for its sources' first audio.
    RecordingArmer* armer = nullptr;
    std::chrono::milliseconds arm_wait = ARM_WAIT;
    // Absent: every step runs at once on the window's thread.
    TakeWorker* worker = nullptr;
};

class Controller {
public:
    Controller(WindowState& state, View& view, Dialogs& dialogs, ControllerServices services);

    [[nodiscard]] RecordOptions gather_options() const;
    void toggle_recording();
    void start_recording(const RecordOptions& options, std::optional<std::uint64_t> duration_secs);
    // unattended: stopped by the command line's deadline, with nobody to ask.
    void stop_recording(bool unattended = false);
    // Stops and saves without a question, then closes the window: a
    // console's Ctrl+C, a closed console, the end of the session. Saving
    // already under way goes on, without further questions.
    void save_and_close();
    // The window asks to close: true when it may now. A recording is stopped
    // and saved first; while a take is saved the window closes after it.
    [[nodiscard]] bool may_close();
    [[nodiscard]] bool saving() const { return state_.take_open; }
    // The worker's step is done: what follows runs here.
    void on_take_step_done(std::unique_ptr<FinishingTake> take);
    // Pause and Resume (the button, Ctrl+Alt+P): every source together.
    void toggle_pause();
    // Marker (the button, Ctrl+Alt+M): drops one and names it briefly in the
    // status line.
    void add_marker();
    // A shortcut pressed in any program. modal: a message box or dialog of
    // the window is open; a running recording is still paused, marked or
    // stopped, but none is started from inside it.
    void on_shortcut(WindowCommand command, bool modal);
    // The line naming the shortcuts, and a status naming those another
    // program holds.
    void show_shortcuts(const std::vector<WindowCommand>& held);
    void on_tick();
    // About 20 times a second: the meters and, when its text changes, the
    // duration label.
    void on_meter_tick();
    void update_duration_label();
    // Shows which sources are waiting for their device, or the recording's
    // own status once none is; the timer and the capture threads' notices
    // call it.
    void update_source_status();
    void update_meters();
    // The "Check levels" toggle was clicked: the check follows its state.
    void toggle_level_check();
    // Ends a level check, releasing its devices.
    void end_level_check();
    // Enumerates on the calling thread; the window has a DeviceListWorker do
    // it and shows what it delivers.
    void refresh_device_list();
    void show_device_list(const DeviceList& devices);
    // Space in the device list; false when nothing is selected, so that the
    // key goes to the list's own handling.
    bool toggle_device_item();
    void set_source_enabled(const SourceSpec& spec, bool enabled);
    void on_source_report(std::unique_ptr<SourceStartReport> report);
    // The worker's result of the start with this number: the recording
    // begins, or the start failed; one for a start that was stopped is
    // discarded with its files.
    void on_armed(std::uint64_t number, Result<Recorder> started);

private:
    [[nodiscard]] std::chrono::nanoseconds recorded_time() const;
    // A timed recording's deadline from the time it has still to record.
    void follow_deadline();
    [[nodiscard]] bool timed_run_over();
    void show_taskbar();
    void run_step(std::unique_ptr<FinishingTake> take, TakeStep step);
    void show_saving();
    void show_notice(const std::string& text);
    void follow_level_check();
    void update_check_meters();
    [[nodiscard]] MeterReading meter_reading(std::size_t index, const SourceSpec& spec,
                                             LevelMeters& levels, bool lost);
    void end_notice_if_due();

    WindowState& state_;
    View& view_;
    Dialogs& dialogs_;
    ControllerServices services_;
};

// "Duration: 0m 7s", "Duration: 1h 2m 5s (paused)"; empty for 0 seconds
// unless paused.
[[nodiscard]] std::string duration_text(std::uint64_t recorded_secs, bool paused = false);

// The control that belongs to a source: the microphone or system-audio check
// box, or the device list for the named kinds.
[[nodiscard]] Control control_for(const SourceSpec& spec);

// The sources the options select, in the order a recording numbers them.
[[nodiscard]] std::vector<SourceSpec> selected_sources(const RecordOptions& options);

}  // namespace kestrune
