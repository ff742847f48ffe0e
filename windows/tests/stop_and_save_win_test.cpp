/*
 * Tests two Windows pieces that report back only by posting messages to a window: the stop-request
 * watch and the take worker. Each test makes a hidden message-only window, drives the piece, then
 * polls that window's queue with next_message for the expected message, so no message loop is
 * needed. The take test also checks that ownership of the take returns through the message's
 * wParam.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "common/stop_request.hpp"
#include "common/unique_handle.hpp"
#include "main/stop_request_watch.hpp"
#include "main/take_worker_win.hpp"
#include "main/window_messages.hpp"
#include "support/recpart_fixture.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::win {
namespace {

using namespace std::chrono_literals;

HWND message_window() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KestruneStopTestSink";
    ::RegisterClassW(&wc);
    // The result of RegisterClassW is ignored, so a later call still gets a window from the
    // already registered class.
    return ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             wc.hInstance, nullptr);
}

// The next message of that kind for the window within the time given.
std::optional<MSG> next_message(HWND window, UINT message, std::chrono::milliseconds within) {
    MSG msg{};
    const auto until = std::chrono::steady_clock::now() + within;
    do {
        // Filtered to this window and message, and removed, so the next call sees only a later
        // one; the do-while peeks once even when within is zero.
        if (::PeekMessageW(&msg, window, message, message, PM_REMOVE))
            return msg;
        std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
}

// Console control events cannot be made here under wine (no console to send
// them in); tests/session_stop_wine.sh sends them as SIGINT.
TEST(StopRequestWatch, TheCompanionsRequestsBecomeOneMessage) {
    const HWND window = message_window();
    ASSERT_NE(window, nullptr);
    {
        // Set twice, as a second Ctrl+C does.
        StopRequestWatch watch(window, WM_APP_STOP_REQUEST);
        // Made for this process's own id; setting it is what the watch turns into a message.
        const UniqueKernelHandle request(create_stop_request(::GetCurrentProcessId()));
        ASSERT_TRUE(request);
        ::SetEvent(request.get());
        ::SetEvent(request.get());
        EXPECT_TRUE(next_message(window, WM_APP_STOP_REQUEST, 5s).has_value());
        // The second set must not bring a second message within 300 ms.
        EXPECT_FALSE(next_message(window, WM_APP_STOP_REQUEST, 300ms).has_value());
    }
    ::DestroyWindow(window);
}

TEST(WinTakeWorker, FinishesTheFilesOffThisThreadAndHandsTheTakeBack) {
    const HWND window = message_window();
    ASSERT_NE(window, nullptr);
    test::TempDir dir;
    const std::filesystem::path part = dir / "take.recpart";
    test::write_crashed_recpart(part, {48000, 2, 16, false}, 4800);
    WinTakeWorker worker(window);
    auto take = std::make_unique<FinishingTake>();
    take->result.files = {part};
    take->result.used_sources = take->result.total_sources = 1;
    // Kept only to compare identity once ownership has moved to the worker.
    const FinishingTake* sent = take.get();
    worker.run(std::move(take), TakeStep::FinishFiles);
    const std::optional<MSG> done = next_message(window, WM_APP_TAKE_DONE, 10s);
    ASSERT_TRUE(done.has_value());
    std::unique_ptr<FinishingTake> back = take_finished_take(done->wParam);
    EXPECT_EQ(back.get(), sent);
    EXPECT_EQ(back->progress->permille.load(), 1000u);
    // The crashed part must be finished into take.wav and then removed.
    EXPECT_TRUE(std::filesystem::exists(dir / "take.wav"));
    EXPECT_FALSE(std::filesystem::exists(part));
    // Nothing under way: nothing to wait for.
    EXPECT_EQ(worker.wait(), nullptr);
    ::DestroyWindow(window);
}

}  // namespace
}  // namespace kestrune::win
