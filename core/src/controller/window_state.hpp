#pragma once
// The window's single state record, as far as the window logic uses it. The
// Windows build keeps it, with the window's handles, in a per-thread slot of
// the window's thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/gui_startup.hpp"
#include "controller/finishing_take.hpp"
#include "controller/level_check.hpp"
#include "controller/meter_ballistics.hpp"
#include "recorder/recorder.hpp"

namespace kestrune {

// A brief notice in the status line (a marker made): what it says, the
// status it covers, put back when it ends unless something else has been
// shown since, and when it ends.
struct StatusNotice {
    std::string text;
    std::string covers;
    std::chrono::steady_clock::time_point until;
};

// A recording whose sources are starting on a worker, before its time zero.
struct ArmingStart {
    std::uint64_t number = 0;                   // the recording's, see WindowState
    std::shared_ptr<std::atomic<bool>> cancel;  // shared with the worker
    RecordOptions options;
    std::optional<std::uint64_t> duration_secs;
};

struct WindowState {
    std::optional<Recorder> recording;  // present exactly while recording
    std::optional<ArmingStart> arming;  // present exactly while starting
    std::optional<LevelCheck> check;    // present exactly while checking levels
    // Numbers every start; workers' reports name the recording they belong
    // to, so that one for a recording that has ended is not taken for the
    // next one's.
    std::uint64_t recordings_begun = 0;
    std::uint64_t recording_number = 0;  // of the running recording
    std::uint64_t check_number = 0;      // of the latest level check
    // A timed recording's length in recorded time (pauses do not count).
    std::optional<std::chrono::nanoseconds> timed_length;
    // When a timed recording is due to end, from the time it has still to
    // record; absent while it is paused. Before a recording, the entry's
    // deadline, which closes the window even when the automatic start failed.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    WindowConfig initial;                   // from the entry; never changes afterwards
    std::vector<std::string> device_names;  // list-box order
    std::vector<bool> device_on;
    // The status shown when recording started, put back once no source is lost.
    std::string recording_status;
    std::vector<SourceSpec> lost_shown;      // the sources the status line calls lost
    std::vector<SourceSpec> starting_shown;  // ... and calls starting
    std::vector<MeterBallistics> meters;     // by source index, while recording or checking
    std::optional<StatusNotice> notice;
    // A take is being saved: from Stop until its summary.
    bool take_open = false;
    // Its progress while the worker has it.
    std::shared_ptr<TakeProgress> saving;
    // The window closes once the take is saved.
    bool close_when_saved = false;
    // Whatever is still being saved is saved without a question.
    bool save_unattended = false;
};

}  // namespace kestrune
