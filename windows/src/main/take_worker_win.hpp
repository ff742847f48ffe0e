#pragma once
// The window's TakeWorker: one thread at a time runs a take's step and posts
// WM_APP_TAKE_DONE to the window, whose wParam owns the take (lParam 0); the
// window procedure takes it back with take_finished_take(wParam) first.

#include <windows.h>

#include <memory>
#include <thread>

#include "controller/controller.hpp"

namespace kestrune::win {

class WinTakeWorker final : public TakeWorker {
public:
    explicit WinTakeWorker(HWND window) : window_(window) {}
    // Waits for a step under way; its take is then freed with its message.
    ~WinTakeWorker() override = default;

    void run(std::unique_ptr<FinishingTake> take, TakeStep step) override;
    // Waits for the step under way and takes its take out of the message
    // queue: for the end of the session, when nothing may wait for a later
    // message. Null when no step was under way.
    [[nodiscard]] std::unique_ptr<FinishingTake> wait();

private:
    HWND window_;
    std::jthread thread_;
};

[[nodiscard]] std::unique_ptr<FinishingTake> take_finished_take(WPARAM wparam);

}  // namespace kestrune::win
