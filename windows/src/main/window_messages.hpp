#pragma once
// The program's private window messages between worker threads and the window.

#include <windows.h>

namespace kestrune::win {

inline constexpr UINT WM_APP_REFRESH_DEVICES = WM_APP + 1;
inline constexpr UINT WM_APP_SOURCE_RESULT = WM_APP + 2;
inline constexpr UINT WM_APP_ARMED = WM_APP + 3;  // see arming_worker.hpp
// wParam: a heap-allocated DeviceList the message owns (see device_list_window.hpp).
inline constexpr UINT WM_APP_DEVICE_LIST = WM_APP + 4;
// A take's step is done; wParam owns the take (see take_worker_win.hpp).
inline constexpr UINT WM_APP_TAKE_DONE = WM_APP + 5;
// Stop, save without a question and close (see stop_request_watch.hpp).
inline constexpr UINT WM_APP_STOP_REQUEST = WM_APP + 6;

}  // namespace kestrune::win
