/*
 * Drives the main window from a shared WindowState through the View. A start first marks the state
 * as arming with a fresh number. The recording then comes back through on_armed, either at once or
 * later from an armer service, and is kept only if that number still matches. A stop moves the
 * recording into a FinishingTake, whose steps run inline or on a worker, and each step ends in
 * on_take_step_done until conclude_take has nothing left to do. Two timers feed on_tick and
 * on_meter_tick to keep the status, meters, deadline and notices current. Level checks draw their
 * numbers from the same counter as recordings, so that source start reports can be matched to
 * whichever one asked.
 */
#include "controller/controller.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "controller/after_recording.hpp"
#include "controller/arming_status.hpp"
#include "controller/finishing_take.hpp"
#include "controller/source_status.hpp"
#include "controller/window_layout.hpp"
#include "quality_presets.hpp"
#include "text/join.hpp"
#include "text/path_text.hpp"
#include "text/span_text.hpp"

namespace kestrune {
namespace {

using Clock = std::chrono::steady_clock;

// end_level_check also looks for this prefix, so that a failure shown during a check is cleared
// when the check ends.
constexpr const char* FAILED_TEXT = "Source failed to start: ";

// These are disabled from the moment a start is asked for until the recording stops or its start
// fails.
constexpr Control LOCKED_WHILE_RECORDING[] = {Control::Single,          Control::StemsSilence,
                                              Control::StemsInstructed, Control::Quality,
                                              Control::AskSave,         Control::CheckLevels};
// These stay disabled while arming and are only enabled once on_armed has a running recording.
constexpr Control ONLY_WHILE_RECORDING[] = {Control::Pause, Control::Marker};

// now + span, saturated at the clock's maximum instead of overflowing.
Clock::time_point later_by(Clock::time_point now, std::chrono::nanoseconds span) {
    const auto wanted = std::chrono::duration_cast<Clock::duration>(span);
    // Comparing against max minus now avoids ever computing a sum that would overflow. For
    // example, a span as long as the clock's whole range returns max.
    if (wanted >= Clock::time_point::max() - now)
        return Clock::time_point::max();
    return now + wanted;
}

// Truncates to whole seconds, so 1.9 s gives 1, and any negative span gives 0.
std::uint64_t whole_seconds(std::chrono::nanoseconds span) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(span).count();
    return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

}  // namespace

// While paused, the label shows even at zero seconds. Unpaused, it stays blank until the first
// whole second has been recorded.
std::string duration_text(std::uint64_t recorded_secs, bool paused) {
    if (paused)
        return "Duration: " + span_text(recorded_secs) + " (paused)";
    if (recorded_secs == 0)
        return {};
    return "Duration: " + span_text(recorded_secs);
}

// Named devices of either kind map to the device list. on_source_report uses this to re-enable
// whichever control a pending start had disabled.
Control control_for(const SourceSpec& spec) {
    switch (spec.kind) {
        case SourceKind::DefaultMicrophone:
            return Control::Mic;
        case SourceKind::SystemAudio:
            return Control::SystemAudio;
        case SourceKind::InputDevice:
        case SourceKind::LoopbackDevice:
            break;
    }
    return Control::Devices;
}

// The order is always system audio, then the microphone, then the ticked devices in list order.
// Entries carrying the loopback prefix become loopback devices.
std::vector<SourceSpec> selected_sources(const RecordOptions& options) {
    std::vector<SourceSpec> specs;
    if (options.loopback)
        specs.push_back(SourceSpec::system_audio());
    if (options.mic)
        specs.push_back(SourceSpec::default_microphone());
    for (const std::string& name : options.devices) {
        specs.push_back(is_loopback_entry(name) ? SourceSpec::loopback_device(name)
                                                : SourceSpec::input_device(name));
    }
    return specs;
}

Controller::Controller(WindowState& state, View& view, Dialogs& dialogs,
                       ControllerServices services)
    : state_(state), view_(view), dialogs_(dialogs), services_(std::move(services)) {}

// Reads everything from the window at call time. If both stem modes were checked, silence would
// win. A quality selection outside the preset table, such as -1, leaves the format empty.
RecordOptions Controller::gather_options() const {
    RecordOptions options;
    options.loopback = view_.is_checked(Control::SystemAudio);
    options.mic = view_.is_checked(Control::Mic);
    if (view_.is_checked(Control::StemsSilence)) {
        options.mode = RecordingMode::StemsSilence;
    } else if (view_.is_checked(Control::StemsInstructed)) {
        options.mode = RecordingMode::StemsInstructed;
    } else {
        options.mode = RecordingMode::SingleFile;
    }
    options.output_dir = path_from_utf8(view_.output_text());
    const int selected = view_.quality_selection();
    const auto rows = quality_presets();
    options.format.reset();
    if (selected >= 0 && static_cast<std::size_t>(selected) < rows.size()) {
        options.format = rows[static_cast<std::size_t>(selected)].format;
    }
    // Only as many entries as both parallel vectors hold are read, so a length mismatch cannot
    // index past either one.
    const std::size_t n = std::min(state_.device_names.size(), state_.device_on.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (state_.device_on[i])
            options.devices.push_back(state_.device_names[i]);
    }
    return options;
}

void Controller::toggle_recording() {
    // Stop also cancels a start that is still arming. A new start is refused while a previous take
    // is still being saved.
    if (state_.recording || state_.arming) {
        stop_recording();
    } else if (!state_.take_open) {
        start_recording(gather_options(), std::nullopt);
    }
}

void Controller::start_recording(const RecordOptions& options,
                                 std::optional<std::uint64_t> duration_secs) {
    // Repeated start requests while one is running or arming are ignored.
    if (state_.recording || state_.arming)
        return;
    // The take needs the devices the check holds; the check stays off after it.
    end_level_check();
    // The number is shared with level checks. on_armed and on_source_report use it to drop results
    // that belong to a start that was given up or replaced.
    const std::uint64_t number = ++state_.recordings_begun;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    state_.arming = ArmingStart{number, cancel, options, duration_secs};
    // Stop works from here on: it gives the start up.
    view_.set_text(Control::StartStop, "&Stop Recording");
    for (Control c : LOCKED_WHILE_RECORDING)
        view_.set_enabled(c, false);
    for (Control c : ONLY_WHILE_RECORDING)
        view_.set_enabled(c, false);
    view_.set_status(STARTING_TEXT);
    // With an armer, the start runs elsewhere and reports through on_armed later. Without one,
    // Recorder::start blocks here and on_armed runs before this returns.
    if (services_.armer) {
        services_.armer->arm(options, number, std::move(cancel));
        return;
    }
    RecorderServices recorder{services_.backend, services_.locations, services_.writer};
    recorder.cancel = std::move(cancel);
    recorder.arm_wait = services_.arm_wait;
    on_armed(number, Recorder::start(options, std::move(recorder)));
}

void Controller::on_armed(std::uint64_t number, Result<Recorder> started) {
    // Either a stop cancelled this start, or a newer start replaced it.
    if (!state_.arming || state_.arming->number != number) {
        // Stopped while it was starting: nothing of it stays.
        if (started)
            std::move(*started).discard();
        return;
    }
    // The arming entry is taken out before anything else, so state_.arming is empty on both the
    // failure and the success paths.
    const ArmingStart arming = std::move(*state_.arming);
    state_.arming.reset();
    if (!started) {
        // On failure the window returns to idle. The controls that only work while recording were
        // never enabled, so they stay off.
        view_.set_text(Control::StartStop, "&Start Recording");
        for (Control c : LOCKED_WHILE_RECORDING)
            view_.set_enabled(c, true);
        const Error& error = started.error();
        std::string message;
        // For a missing writable directory, the status stays short and the error's own text is the
        // whole message.
        if (error.no_writable_dir) {
            view_.set_status("Recording couldn't be started: no writeable output directory.");
            message = error.text;
        } else {
            view_.set_status("Error: " + error.text);
            message = "Recording couldn't be started:\n" + error.text;
        }
        view_.show_message(message, "Cannot start recording", MessageIcon::Error);
        return;
    }

    const std::vector<std::string> warnings = started->warnings();
    std::string status = "Recording to " + path_display(started->target());
    if (!warnings.empty())
        status += " (warning: " + join(warnings, "; ") + ")";
    state_.recording_status = status;
    state_.lost_shown.clear();
    state_.starting_shown.clear();
    view_.set_status(status);
    // The recorder may have used a different directory from the one asked for. The output field is
    // rewritten only when they differ, so that it shows where the files really go.
    if (!same_path(started->output_dir(), arming.options.output_dir)) {
        view_.set_text(Control::Output, path_display(started->output_dir()));
    }
    view_.set_text(Control::Pause, PAUSE_TEXT);
    for (Control c : ONLY_WHILE_RECORDING)
        view_.set_enabled(c, true);

    state_.recording.emplace(std::move(*started));
    state_.recording_number = number;
    state_.timed_length.reset();
    state_.deadline.reset();
    state_.notice.reset();
    if (arming.duration_secs) {
        // The length is capped at the largest 32-bit second count: a request of 5,000,000,000 s
        // becomes 2,147,483,647 s. end_after is then given the capped length and the deadline is
        // computed from it.
        const std::chrono::seconds length(std::min<std::uint64_t>(
            *arming.duration_secs, std::numeric_limits<std::int32_t>::max()));
        state_.timed_length = length;
        state_.recording->end_after(length);
        follow_deadline();
    }
    show_taskbar();
    update_duration_label();
    update_source_status();

    // A note about creating the output directory stays in the status line only and never raises
    // the warning box.
    std::vector<std::string> shown;
    for (const auto& w : warnings) {
        if (!w.starts_with("Created output directory"))
            shown.push_back(w);
    }
    if (!shown.empty()) {
        view_.show_message("Recording is running, but:\n\n" + join(shown, "\n"),
                           "Recording started with problems", MessageIcon::Warning);
    }
}

void Controller::stop_recording(bool unattended) {
    // The window is reset to idle even if nothing was running, so calling this twice is harmless.
    view_.set_text(Control::StartStop, "&Start Recording");
    view_.set_text(Control::Duration, "");
    view_.set_text(Control::Pause, PAUSE_TEXT);
    for (Control c : LOCKED_WHILE_RECORDING)
        view_.set_enabled(c, true);
    for (Control c : ONLY_WHILE_RECORDING)
        view_.set_enabled(c, false);
    if (state_.arming) {
        // The worker gives up and releases what it started; a recording it
        // had already begun is discarded when its report comes.
        state_.arming->cancel->store(true);
        state_.arming.reset();
        view_.set_status("Ready.");
    }
    state_.meters.clear();
    view_.show_meters({});
    view_.show_recording_on_taskbar(false, std::nullopt, false);
    state_.timed_length.reset();
    state_.deadline.reset();
    state_.notice.reset();
    // When only arming was cancelled, there is no take to save.
    if (!state_.recording)
        return;
    // Idle from here on: whatever the dialogs dispatch sees no recording.
    auto take = std::make_unique<FinishingTake>();
    take->recording.emplace(std::move(*state_.recording));
    state_.recording.reset();
    // Unattended saves never ask where to put files. closing marks a save that ends with the
    // window closing.
    take->ask_where = view_.is_checked(Control::AskSave) && !state_.save_unattended;
    take->unattended = unattended || state_.save_unattended;
    take->closing = state_.save_unattended;
    state_.take_open = true;
    // Nothing new starts until this take is saved.
    view_.set_enabled(Control::StartStop, false);
    view_.set_status("Saving...");
    // The first step finishes the recording's files. Later steps come from conclude_take.
    run_step(std::move(take), TakeStep::FinishFiles);
}

void Controller::run_step(std::unique_ptr<FinishingTake> take, TakeStep step) {
    // Without a worker, the step and its conclusion both run on this thread before this returns.
    if (services_.worker == nullptr) {
        run_take_step(*take, step);
        on_take_step_done(std::move(take));
        return;
    }
    // The take's progress is shared here so that show_saving can poll it from the meter timer
    // while the worker runs. The worker hands the take back through on_take_step_done.
    state_.saving = take->progress;
    show_saving();
    services_.worker->run(std::move(take), step);
}

void Controller::on_take_step_done(std::unique_ptr<FinishingTake> take) {
    if (!take)
        return;
    state_.saving.reset();
    // A save-and-close request that arrives while a take is already saving turns the rest of that
    // take unattended.
    if (state_.save_unattended) {
        take->unattended = true;
        take->closing = true;
        take->ask_where = false;
    }
    // Each Yes to normalising returns another step, so this cycles through run_step until
    // conclude_take returns nothing.
    if (const std::optional<TakeStep> next = conclude_take(*take, view_, dialogs_)) {
        run_step(std::move(take), *next);
        return;
    }
    state_.take_open = false;
    view_.set_enabled(Control::StartStop, true);
    view_.show_recording_on_taskbar(false, std::nullopt, false);
    if (state_.close_when_saved)
        view_.post_close();
}

void Controller::show_saving() {
    if (!state_.saving)
        return;
    // Progress is clamped to 1000. For example, 457 shows "Saving... 45%" and a taskbar value of
    // 0.457.
    const std::uint32_t permille = std::min<std::uint32_t>(state_.saving->permille.load(), 1000);
    view_.set_status("Saving... " + std::to_string(permille / 10) + "%");
    view_.show_recording_on_taskbar(true, permille / 1000.0, false);
}

void Controller::save_and_close() {
    end_level_check();
    state_.save_unattended = true;
    state_.close_when_saved = true;
    if (state_.recording || state_.arming)
        stop_recording(true);
    // With no take saving, the window closes now. Otherwise on_take_step_done closes it once the
    // save is done.
    if (!state_.take_open)
        view_.post_close();
}

bool Controller::may_close() {
    end_level_check();
    if (state_.recording || state_.arming)
        stop_recording();
    // Refuses the close while a take is saving. close_when_saved makes on_take_step_done post the
    // close once saving finishes.
    if (state_.take_open) {
        state_.close_when_saved = true;
        return false;
    }
    return true;
}

void Controller::toggle_pause() {
    if (!state_.recording)
        return;
    const bool paused = !state_.recording->is_paused();
    state_.recording->set_paused(paused);
    view_.set_text(Control::Pause, paused ? RESUME_TEXT : PAUSE_TEXT);
    // Paused time does not count toward a timed length, so the deadline is cleared or recomputed
    // on every toggle.
    follow_deadline();
    update_duration_label();
    show_taskbar();
}

void Controller::add_marker() {
    if (!state_.recording)
        return;
    const std::string label = state_.recording->add_marker();
    // The notice shows the recorder's label with the whole seconds recorded, and it expires after
    // NOTICE_TIME.
    show_notice(label + " at " + span_text(whole_seconds(recorded_time())));
}

void Controller::on_shortcut(WindowCommand command, bool modal) {
    switch (command) {
        case WindowCommand::StartStop:
            // Starting from inside a dialog would run a new recording under
            // the one being saved; stopping is always wanted at once.
            if (state_.recording || state_.arming) {
                stop_recording();
            } else if (!modal && !state_.take_open) {
                start_recording(gather_options(), std::nullopt);
            }
            break;
        case WindowCommand::Pause:
            toggle_pause();
            break;
        case WindowCommand::Marker:
            add_marker();
            break;
    }
}

void Controller::show_shortcuts(const std::vector<WindowCommand>& held) {
    view_.set_text(Control::Shortcuts, shortcuts_line(held));
    // The status changes only when there is something to say, so releasing the keys leaves the
    // last status in place.
    if (const std::string status = held_shortcuts_status(held); !status.empty())
        view_.set_status(status);
}

void Controller::on_tick() {
    // A recorder error stops the take attended, so the saving dialogs may still ask questions.
    if (state_.recording && state_.recording->last_error()) {
        stop_recording();
        return;
    }
    // A timed run that is over saves unattended and then closes the window.
    if (timed_run_over()) {
        stop_recording(true);
        view_.post_close();
        return;
    }
    update_source_status();
    end_notice_if_due();
    update_duration_label();
}

std::chrono::nanoseconds Controller::recorded_time() const {
    if (!state_.recording)
        return {};
    // Negative readings from the service are clamped to zero.
    return std::max(std::chrono::nanoseconds(0), services_.recorded_time(*state_.recording));
}

void Controller::follow_deadline() {
    if (!state_.recording || !state_.timed_length)
        return;
    if (state_.recording->is_paused()) {
        state_.deadline.reset();
        return;
    }
    // The remaining time is added to the current clock reading. For example, a 60 s length with 45
    // s recorded puts the deadline 15 s from now.
    const auto left = std::max(std::chrono::nanoseconds(0), *state_.timed_length - recorded_time());
    state_.deadline = later_by(services_.now(), left);
}

bool Controller::timed_run_over() {
    // A timed recording counts from its time zero, however long its start takes.
    if (state_.arming)
        return false;
    if (state_.recording && state_.timed_length) {
        follow_deadline();
        return recorded_time() >= *state_.timed_length;
    }
    // An automatic start that failed still ends at the entry's deadline.
    return !state_.recording && state_.deadline && services_.now() >= *state_.deadline;
}

void Controller::show_taskbar() {
    if (!state_.recording)
        return;
    std::optional<double> done;
    // For example, 30 s of a 120 s length gives 0.25. The value is capped at 1, and untimed or
    // zero-length recordings show no fraction.
    if (state_.timed_length && state_.timed_length->count() > 0) {
        done = std::min(std::chrono::duration<double>(recorded_time()) /
                            std::chrono::duration<double>(*state_.timed_length),
                        1.0);
    }
    view_.show_recording_on_taskbar(true, done, state_.recording->is_paused());
}

void Controller::show_notice(const std::string& text) {
    // A notice that replaces one keeps the status the first one covered.
    std::string covers = state_.notice ? state_.notice->covers : view_.status_text();
    view_.set_status(text);
    state_.notice = StatusNotice{text, std::move(covers), services_.now() + NOTICE_TIME};
}

void Controller::end_notice_if_due() {
    if (!state_.notice || services_.now() < state_.notice->until)
        return;
    // Something else shown meanwhile (a source that failed) stays.
    if (view_.status_text() == state_.notice->text)
        view_.set_status(state_.notice->covers);
    state_.notice.reset();
}

void Controller::update_source_status() {
    if (!state_.recording)
        return;
    Recorder& recording = *state_.recording;
    std::vector<SourceSpec> lost = recording.lost_sources();
    LevelMeters& levels = recording.level_meters();
    // Lost flags are refreshed on every tick, so each meter marks its source as lost or back.
    for (std::size_t i = 0; i < std::min(recording.total_sources(), levels.size()); ++i)
        levels.set_lost(
            i, std::find(lost.begin(), lost.end(), recording.source_spec(i)) != lost.end());
    std::vector<SourceSpec> starting = recording.starting_sources();
    // The status line is rewritten only when the lost or starting sets change, so a notice can run
    // its time out undisturbed.
    if (lost == state_.lost_shown && starting == state_.starting_shown)
        return;
    // News of a device replaces a notice at once.
    state_.notice.reset();
    // Lost sources take priority over starting ones, and the recording's own status is the
    // fallback.
    view_.set_status(!lost.empty()       ? lost_status_text(lost)
                     : !starting.empty() ? starting_status_text(starting)
                                         : state_.recording_status);
    state_.lost_shown = std::move(lost);
    state_.starting_shown = std::move(starting);
}

void Controller::on_meter_tick() {
    show_saving();
    update_meters();
    end_notice_if_due();
    update_duration_label();
}

void Controller::update_meters() {
    // A running level check owns the meters. Otherwise only a recording feeds them.
    if (state_.check) {
        update_check_meters();
        return;
    }
    if (!state_.recording)
        return;
    Recorder& recording = *state_.recording;
    LevelMeters& levels = recording.level_meters();
    const std::size_t n = std::min(recording.total_sources(), levels.size());
    state_.meters.resize(n);
    const auto now = services_.now();
    std::vector<MeterReading> shown;
    for (std::size_t i = 0; i < n; ++i) {
        // Taken even when not shown, so that a source switched on again
        // does not start with a stale peak.
        const float peak = levels.take_peak(i);
        const bool lost = levels.lost(i);
        // A source that has been switched off, and is not lost, has its ballistics reset and is
        // left off the display.
        if (!recording.is_source_enabled(i) && !lost) {
            state_.meters[i] = MeterBallistics{};
            continue;
        }
        // A lost source stays visible but decays toward silence.
        state_.meters[i].update(lost ? 0.0f : peak, now);
        shown.push_back(meter_reading(i, recording.source_spec(i), levels, lost));
    }
    view_.show_meters(shown);
}

MeterReading Controller::meter_reading(std::size_t index, const SourceSpec& spec,
                                       LevelMeters& levels, bool lost) {
    const MeterBallistics& meter = state_.meters[index];
    MeterReading r;
    r.label = source_label(spec);
    r.level_db = meter.level_db();
    r.hold_db = meter.hold_db();
    r.clipped = meter.clipped();
    r.lost = lost;
    if (const std::optional<float> lufs = levels.short_term(index); lufs && !lost)
        r.lufs = std::round(*lufs * 10.0f) / 10.0f;
    return r;
}

void Controller::toggle_level_check() {
    // The checkbox state has already changed when this runs, so an unchecked box means stop.
    if (!view_.is_checked(Control::CheckLevels)) {
        end_level_check();
        return;
    }
    if (state_.check)
        return;
    // A check cannot run alongside a recording, so the box is simply unticked again.
    if (state_.recording || state_.arming) {
        view_.set_checked(Control::CheckLevels, false);
        return;
    }
    // The check takes its number from the recording counter, so its source reports can never be
    // mistaken for a recording's.
    state_.check_number = ++state_.recordings_begun;
    state_.check.emplace(state_.check_number);
    state_.meters.clear();
    view_.set_status(CHECKING_TEXT);
    follow_level_check();
}

void Controller::end_level_check() {
    if (!state_.check)
        return;
    // The captures stop here, so the devices are free when this returns.
    state_.check.reset();
    state_.meters.clear();
    view_.show_meters({});
    view_.set_checked(Control::CheckLevels, false);
    // The status is reset only if it still shows the check's own text or one of its failures.
    if (view_.status_text() == CHECKING_TEXT || view_.status_text().starts_with(FAILED_TEXT))
        view_.set_status("Ready.");
}

void Controller::follow_level_check() {
    if (!state_.check)
        return;
    // follow compares the sources the window currently selects with what the check has, and
    // returns a start for each capture still to open. Each start worker is tagged with the check's
    // number.
    for (CheckStart& start : state_.check->follow(selected_sources(gather_options()))) {
        services_.starter.start_worker(start.spec, start.index, std::move(start.buffer),
                                       state_.check->number());
    }
}

void Controller::update_check_meters() {
    LevelCheck& check = *state_.check;
    // Feeding comes before the peaks are taken, so this tick's audio is counted.
    check.feed();
    LevelMeters& levels = check.meters();
    const auto& sources = check.sources();
    state_.meters.resize(sources.size());
    const auto now = services_.now();
    std::vector<MeterReading> shown;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const float peak = levels.take_peak(i);
        // A source the window no longer wants, or one without a capture yet, has its ballistics
        // reset and is hidden.
        if (!sources[i].wanted || !sources[i].capture) {
            state_.meters[i] = MeterBallistics{};
            continue;
        }
        const bool lost = levels.lost(i);
        state_.meters[i].update(lost ? 0.0f : peak, now);
        shown.push_back(meter_reading(i, sources[i].spec, levels, lost));
    }
    view_.show_meters(shown);
}

void Controller::update_duration_label() {
    if (!state_.recording)
        return;
    view_.set_text(Control::Duration,
                   duration_text(whole_seconds(recorded_time()), state_.recording->is_paused()));
    // Timed recordings move the taskbar fraction along with the clock.
    if (state_.timed_length)
        show_taskbar();
}

void Controller::refresh_device_list() {
    show_device_list(enumerate_devices(services_.backend));
}

void Controller::show_device_list(const DeviceList& devices) {
    std::vector<std::string> names;
    for (const auto& endpoint : devices.renders) {
        // Render endpoints come first, carrying the loopback prefix, followed by the input
        // devices.
        names.push_back(std::string(LOOPBACK_PREFIX) + endpoint.friendly_name);
    }
    for (const auto& device : devices.inputs) {
        names.push_back(device.name);
    }
    std::vector<bool> on(names.size(), false);
    // Ticks are carried over by matching names, so a device that is listed again keeps its state.
    // Names not seen before start unticked.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::size_t old_n = std::min(state_.device_names.size(), state_.device_on.size());
        for (std::size_t j = 0; j < old_n; ++j) {
            if (state_.device_names[j] == names[i]) {
                on[i] = state_.device_on[j];
                break;
            }
        }
    }
    state_.device_names = std::move(names);
    state_.device_on = std::move(on);
    view_.list_clear();
    for (std::size_t i = 0; i < state_.device_names.size(); ++i) {
        view_.list_append(device_item_text(state_.device_names[i], state_.device_on[i]));
    }
}

bool Controller::toggle_device_item() {
    const auto selected = view_.list_selection();
    const std::size_t n = std::min(state_.device_names.size(), state_.device_on.size());
    // Returns false when nothing valid is selected, so the caller knows no toggle happened.
    if (!selected || *selected >= n)
        return false;
    const std::size_t i = *selected;
    const bool on = !state_.device_on[i];
    state_.device_on[i] = on;
    const std::string name = state_.device_names[i];
    view_.list_replace(i, device_item_text(name, on));
    view_.list_select(i);
    // The prefix on the entry decides whether it is started as a loopback device or an input
    // device.
    set_source_enabled(is_loopback_entry(name) ? SourceSpec::loopback_device(name)
                                               : SourceSpec::input_device(name),
                       on);
    return true;
}

void Controller::set_source_enabled(const SourceSpec& spec, bool enabled) {
    // During a check, the caller has already updated the window's selection, so the check simply
    // re-follows it.
    if (state_.check) {
        follow_level_check();
        return;
    }
    if (!state_.recording)
        return;
    Recorder& recording = *state_.recording;
    if (!enabled) {
        recording.disable_source(spec);
        return;
    }
    // A device with no slot yet (plugged in later, or of a kind nobody asked
    // for at the start) gets one, so that it is recorded too.
    const std::size_t index = recording.add_slot(spec);
    // The control stays disabled until this source's report arrives in on_source_report.
    view_.set_enabled(control_for(spec), false);
    // A source that is already running gets an immediate failure report, so the same report path
    // re-enables the control and explains why.
    if (recording.is_source_running(spec)) {
        services_.starter.post_report(std::make_unique<SourceStartReport>(SourceStartReport{
            spec, index, std::unexpected(std::string(ALREADY_ACTIVE)), state_.recording_number}));
    } else {
        services_.starter.start_worker(spec, index, recording.source_buffer(index),
                                       state_.recording_number);
    }
}

void Controller::on_source_report(std::unique_ptr<SourceStartReport> report) {
    if (!report)
        return;
    // Reports carrying the level check's number are kept apart from recording reports, because
    // both numbers come from one counter.
    if (state_.check_number != 0 && report->recording == state_.check_number) {
        // A start that comes back after its check ended is released here.
        if (!state_.check)
            return;
        // Failures show in the status line only: a check asks nothing.
        if (const std::optional<std::string> text = state_.check->attach(
                static_cast<std::size_t>(report->index), std::move(report->result)))
            view_.set_status(std::string(FAILED_TEXT) + *text);
        return;
    }
    // Every recording report re-enables and focuses its control, even one that is about to be
    // dropped.
    const Control control = control_for(report->spec);
    view_.set_enabled(control, true);
    view_.set_focus(control);
    std::optional<std::string> text;
    // A report of a recording that has ended (even if another runs now) is
    // dropped, and with it the capture it started.
    if (state_.recording && report->recording == state_.recording_number) {
        text = state_.recording->attach_source(static_cast<std::size_t>(report->index),
                                               std::move(report->result));
    }
    // A capture that arrives after the recording ended is stopped here.
    report.reset();
    if (text) {
        view_.set_status(std::string(FAILED_TEXT) + *text);
        view_.show_message("A source could not be started:\n" + *text, "Source failed to start",
                           MessageIcon::Error);
    }
}

}  // namespace kestrune
