#pragma once
// How the console companion asks the running program to stop and save: a
// manual-reset event named after the program's process id. The companion
// creates it before the program runs its first instruction, so a request
// made at any time is kept until the program looks; the program opens the
// same event, and either side setting it twice changes nothing.
// Header-only, so that the companion needs none of the program's libraries.

#include <windows.h>

#include <string>

namespace kestrune::win {

[[nodiscard]] inline std::wstring stop_request_name(DWORD process_id) {
    return L"Local\\Kestrune.StopRequest." + std::to_wstring(process_id);
}

// The event for process_id, created unset when it does not exist yet; null
// when it cannot be made.
[[nodiscard]] inline HANDLE create_stop_request(DWORD process_id) {
    return ::CreateEventW(nullptr, TRUE, FALSE, stop_request_name(process_id).c_str());
}

}  // namespace kestrune::win
