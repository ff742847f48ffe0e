#pragma once
// A recording's start on a worker thread: its sources open and deliver their
// first audio there, however long that takes, while the window goes on.
//
// WM_APP_ARMED carries a heap-allocated ArmReport in wParam (lParam is 0).
// The message owns it: the window procedure takes it back with
// take_arm_report(wParam) as the first thing it does for that message. A
// report whose post fails is discarded by the worker, files and all.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "recorder/recorder.hpp"

namespace kestrune::win {

struct ArmReport {
    std::uint64_t number = 0;  // the start's, as the controller numbered it
    Result<Recorder> started;
};

// Runs Recorder::start with a WASAPI backend of its own on a detached thread
// and posts its report to window.
void launch_arming(HWND window, RecordOptions options, std::uint64_t number,
                   std::shared_ptr<std::atomic<bool>> cancel);

[[nodiscard]] std::unique_ptr<ArmReport> take_arm_report(WPARAM wparam);

}  // namespace kestrune::win
