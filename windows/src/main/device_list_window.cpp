/*
 * Builds the window's device-list worker: each enumeration initialises COM for itself against a
 * shared WASAPI backend, and each result is posted as a heap DeviceList in WM_APP_DEVICE_LIST's
 * wParam. A list whose post fails is freed by its unique_ptr here.
 */
#include "main/device_list_window.hpp"

#include <utility>

#include "backend_win/wasapi_backend.hpp"
#include "common/com.hpp"
#include "main/window_messages.hpp"

namespace kestrune::win {

std::unique_ptr<DeviceListWorker> make_device_list_worker(HWND window) {
    std::shared_ptr<CaptureBackend> backend(make_wasapi_backend());
    return std::make_unique<DeviceListWorker>(
        [backend] {
            ComInit com;
            return enumerate_devices(*backend);
        },
        [window](DeviceList list) {
            auto posted = std::make_unique<DeviceList>(std::move(list));
            if (::PostMessageW(window, WM_APP_DEVICE_LIST, reinterpret_cast<WPARAM>(posted.get()),
                               0))
                (void)posted.release();
        });
}

std::unique_ptr<DeviceList> take_device_list(WPARAM wparam) {
    return std::unique_ptr<DeviceList>(reinterpret_cast<DeviceList*>(wparam));
}

}  // namespace kestrune::win
