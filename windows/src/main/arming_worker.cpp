/*
 * Runs a recording's start off the window's thread and hands the outcome back as a posted
 * WM_APP_ARMED message. The worker builds its own backend, locations and services, calls
 * Recorder::start, and wraps the result with the caller's start number in a heap ArmReport.
 * post_arm_report passes that pointer in wParam, and take_arm_report turns it back into an owner
 * on the window's side.
 */
#include "main/arming_worker.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "backend_win/wasapi_backend.hpp"
#include "common/com.hpp"
#include "main/session_locations_win.hpp"
#include "main/window_messages.hpp"

namespace kestrune::win {
namespace {

void post_arm_report(HWND window, std::unique_ptr<ArmReport> report) {
    // The report is released only after a successful post, so on failure this unique_ptr still
    // owns it below.
    if (::PostMessageW(window, WM_APP_ARMED, reinterpret_cast<WPARAM>(report.get()), 0)) {
        (void)report.release();
        return;
    }
    // The window is gone: nobody will stop this recording or want its files.
    if (report->started)
        std::move(*report->started).discard();
}

}  // namespace

void launch_arming(HWND window, RecordOptions options, std::uint64_t number,
                   std::shared_ptr<std::atomic<bool>> cancel) {
    try {
        std::thread([window, options = std::move(options), number,
                     cancel = std::move(cancel)]() mutable {
            ComInit com;
            std::shared_ptr<CaptureBackend> backend(make_wasapi_backend());
            WinSessionLocations locations;
            RecorderServices services{*backend, locations};
            services.backend_owner = backend;
            services.cancel = std::move(cancel);
            post_arm_report(window, std::make_unique<ArmReport>(ArmReport{
                                        number, Recorder::start(options, std::move(services))}));
        }).detach();
    } catch (const std::system_error&) {
        // No thread could be made: a failure report goes out from the calling thread instead,
        // under the same number, so the window can still match it.
        post_arm_report(window,
                        std::make_unique<ArmReport>(ArmReport{
                            number, fail(ErrorKind::Other, "could not start a worker thread")}));
    }
}

std::unique_ptr<ArmReport> take_arm_report(WPARAM wparam) {
    return std::unique_ptr<ArmReport>(reinterpret_cast<ArmReport*>(wparam));
}

}  // namespace kestrune::win
