#pragma once
// The device list's worker for the window: it enumerates with a WASAPI
// backend of its own and posts WM_APP_DEVICE_LIST, whose wParam is a
// heap-allocated DeviceList that the message owns; the window procedure
// takes it back with take_device_list(wParam) first thing.

#include <windows.h>

#include <memory>

#include "capture/device_list_worker.hpp"

namespace kestrune::win {

[[nodiscard]] std::unique_ptr<DeviceListWorker> make_device_list_worker(HWND window);

[[nodiscard]] std::unique_ptr<DeviceList> take_device_list(WPARAM wparam);

}  // namespace kestrune::win
