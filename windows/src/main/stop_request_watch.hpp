#pragma once
// Stop requests from outside the window: the console companion's event (its
// Ctrl+C, Ctrl+Break or closed console) and console control events of this
// process itself. Each becomes one message posted to the window, which
// stops the recording, saves it and closes.

#include <windows.h>

#include <thread>

#include "common/unique_handle.hpp"

namespace kestrune::win {

class StopRequestWatch {
public:
    // Posts message to window once the first request arrives.
    StopRequestWatch(HWND window, UINT message);
    StopRequestWatch(const StopRequestWatch&) = delete;
    StopRequestWatch& operator=(const StopRequestWatch&) = delete;
    // Stops watching; joins the waiting thread.
    ~StopRequestWatch();

private:
    UniqueKernelHandle request_;  // shared by name with the companion
    UniqueKernelHandle quit_;
    std::jthread waiter_;
};

}  // namespace kestrune::win
