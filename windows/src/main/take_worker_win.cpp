#include "main/take_worker_win.hpp"

#include "common/com.hpp"
#include "main/window_messages.hpp"

namespace kestrune::win {

void WinTakeWorker::run(std::unique_ptr<FinishingTake> take, TakeStep step) {
    // The step before has posted its take already: this join is at its end.
    if (thread_.joinable())
        thread_.join();
    thread_ = std::jthread([window = window_, step, owned = std::move(take)]() mutable {
        {
            // The recorder's captures are COM objects of the multithreaded
            // apartment; they are let go here.
            ComInit com;
            run_take_step(*owned, step);
        }
        if (::PostMessageW(window, WM_APP_TAKE_DONE, reinterpret_cast<WPARAM>(owned.get()), 0))
            (void)owned.release();
    });
}

std::unique_ptr<FinishingTake> WinTakeWorker::wait() {
    if (!thread_.joinable())
        return nullptr;
    thread_.join();
    MSG message;
    if (!::PeekMessageW(&message, window_, WM_APP_TAKE_DONE, WM_APP_TAKE_DONE, PM_REMOVE))
        return nullptr;
    return take_finished_take(message.wParam);
}

std::unique_ptr<FinishingTake> take_finished_take(WPARAM wparam) {
    return std::unique_ptr<FinishingTake>(reinterpret_cast<FinishingTake*>(wparam));
}

}  // namespace kestrune::win
