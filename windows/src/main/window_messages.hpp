#pragma once
// The program's private window messages between worker threads and the window.

#include <windows.h>

namespace kestrune::win {

inline constexpr UINT WM_APP_REFRESH_DEVICES = WM_APP + 1;
inline constexpr UINT WM_APP_SOURCE_RESULT = WM_APP + 2;
// A take's step is done; wParam owns the take (see take_worker_win.hpp).
inline constexpr UINT WM_APP_TAKE_DONE = WM_APP + 3;
// Stop, save without a question and close (see stop_request_watch.hpp).
inline constexpr UINT WM_APP_STOP_REQUEST = WM_APP + 4;

}  // namespace kestrune::win
