/*
 * Runs source starts and a device warm-up on detached threads and hands their outcome to the
 * window through PostMessageW. The source-start worker calls run_source_start and wraps its result
 * in a heap report tagged with the recording number. post_source_start_report moves ownership into
 * the message only when the post succeeds, and take_source_start_report turns the wParam back into
 * an owner. When a thread cannot be created, a message is posted anyway, so the window is not left
 * waiting.
 */
#include "backend_win/source_start_worker.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "backend_win/default_render_id.hpp"
#include "backend_win/endpoints.hpp"
#include "backend_win/wasapi_backend.hpp"
#include "common/com.hpp"
#include "main/window_messages.hpp"

namespace kestrune::win {
namespace {

constexpr const char* WORKER_NOT_STARTED = "could not start a worker thread";

}  // namespace

void launch_source_start(HWND window, SourceSpec spec, std::uint64_t index,
                         std::shared_ptr<SampleBuffer> buffer, std::uint64_t recording) {
    // A fresh WASAPI backend is made for each call and shared into the worker, which alone keeps
    // it alive.
    launch_source_start(window, std::move(spec), index, std::move(buffer),
                        std::shared_ptr<CaptureBackend>(make_wasapi_backend()), recording);
}

void launch_source_start(HWND window, SourceSpec spec, std::uint64_t index,
                         std::shared_ptr<SampleBuffer> buffer,
                         std::shared_ptr<CaptureBackend> backend, std::uint64_t recording) {
    try {
        std::thread([window, spec, index, buffer = std::move(buffer), backend = std::move(backend),
                     recording]() mutable {
            auto report = std::make_unique<SourceStartReport>(
                run_source_start(*backend, spec, index, std::move(buffer)));
            report->recording = recording;
            post_source_start_report(window, std::move(report));
        }).detach();
    } catch (const std::system_error&) {
        // The window waits for a report to enable the source's control again.
        post_source_start_report(window,
                                 std::make_unique<SourceStartReport>(SourceStartReport{
                                     spec, index, std::unexpected(WORKER_NOT_STARTED), recording}));
    }
}

bool post_source_start_report(HWND window, std::unique_ptr<SourceStartReport> report) {
    // The report is released only after a successful post. From then on the message owns it until
    // take_source_start_report reclaims it.
    if (!::PostMessageW(window, WM_APP_SOURCE_RESULT, reinterpret_cast<WPARAM>(report.get()), 0))
        return false;  // still ours: freeing it stops a started capture
    (void)report.release();
    return true;
}

std::unique_ptr<SourceStartReport> take_source_start_report(WPARAM wparam) {
    return std::unique_ptr<SourceStartReport>(reinterpret_cast<SourceStartReport*>(wparam));
}

void launch_device_warm_up(HWND window) {
    // The inner block ends the ComInit and drops the enumerator and device before the post.
    // WM_APP_REFRESH_DEVICES is posted whatever happened, including when no thread could be
    // started.
    auto warm_up = [window] {
        {
            ComInit com;
            if (auto enumerator = create_enumerator()) {
                if (auto device = open_endpoint(enumerator->Get(), eRender, std::nullopt)) {
                    if (auto id = endpoint_id(device->Get()))
                        store_default_render_id(std::move(*id));
                }
            }
        }
        ::PostMessageW(window, WM_APP_REFRESH_DEVICES, 0, 0);
    };
    try {
        std::thread(warm_up).detach();
    } catch (const std::system_error&) {
        ::PostMessageW(window, WM_APP_REFRESH_DEVICES, 0, 0);
    }
}

}  // namespace kestrune::win
