#include "main/stop_request_watch.hpp"

#include "common/stop_request.hpp"

namespace kestrune::win {
namespace {

// A console control handler gets no context: it reaches the request by this
// process's id, which is all the state it needs.
BOOL WINAPI on_console_event(DWORD event) {
    const UniqueKernelHandle request(create_stop_request(::GetCurrentProcessId()));
    if (request)
        ::SetEvent(request.get());
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            // Handled: the process lives on and the window saves the take.
            return TRUE;
        default:
            // The console closes or the session ends: returning would end the
            // process at once, so this thread waits while the window saves;
            // the process's own exit (or the system's time limit) ends it.
            ::Sleep(INFINITE);
            return TRUE;
    }
}

}  // namespace

StopRequestWatch::StopRequestWatch(HWND window, UINT message)
    : request_(create_stop_request(::GetCurrentProcessId())),
      quit_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    ::SetConsoleCtrlHandler(&on_console_event, TRUE);
    if (!request_ || !quit_)
        return;
    waiter_ = std::jthread([window, message, request = request_.get(), quit = quit_.get()] {
        const HANDLE waits[] = {request, quit};
        if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0)
            ::PostMessageW(window, message, 0, 0);
    });
}

StopRequestWatch::~StopRequestWatch() {
    if (quit_)
        ::SetEvent(quit_.get());
    if (waiter_.joinable())
        waiter_.join();
    ::SetConsoleCtrlHandler(&on_console_event, FALSE);
}

}  // namespace kestrune::win
