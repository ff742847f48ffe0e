// The real main window on a virtual display: created as the start-up creates
// it, driven with window messages, read back through its controls.
//
// Environment: KESTRUNE_EXPECT_SCALE, the layout scale this screen must give;
// KESTRUNE_SHOT_DIR, a folder shared with the runner: the test asks there for
// a tone into the default output ("tone-on", "tone-off"), says "ready" while
// the window shows a recording with its meters and waits for "done" (the
// screenshot is taken meanwhile); KESTRUNE_TONE_DBFS, the tone's peak level.

#include <gtest/gtest.h>

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/wide.hpp"
#include "controller/controller.hpp"
#include "controller/window_layout.hpp"
#include "dialog_watch.hpp"
#include "main/level_meter_control.hpp"
#include "main/main_window.hpp"
#include "main/run_gui.hpp"
#include "main/window_slot.hpp"
#include "text/path_text.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using win::window_slot;

// The buffer has room for the terminator GetWindowTextW writes, then is cut back to the n
// characters before conversion to UTF-8.
std::string text_of(HWND h) {
    const int n = ::GetWindowTextLengthW(h);
    std::wstring t(static_cast<std::size_t>(n) + 1, L'\0');
    ::GetWindowTextW(h, t.data(), n + 1);
    t.resize(static_cast<std::size_t>(n));
    return win::to_utf8(t);
}

// LB_GETTEXTLEN returns a negative LB_ERR for a bad index, which gives an empty string.
std::string list_item(HWND list, int i) {
    const auto n = ::SendMessageW(list, LB_GETTEXTLEN, i, 0);
    if (n < 0)
        return {};
    std::wstring t(static_cast<std::size_t>(n) + 1, L'\0');
    ::SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(t.data()));
    t.resize(static_cast<std::size_t>(n));
    return win::to_utf8(t);
}

// Dispatches this thread's messages for the given span, sleeping 20 ms between passes, so the
// window keeps working while the test waits.
void pump_for(std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
        MSG m;
        while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&m);
            ::DispatchMessageW(&m);
        }
        ::Sleep(20);
    }
}

// Closes the boxes the window shows, keeping what they said.
class BoxWatcher {
public:
    // Polls every 100 ms on its own thread for message boxes of this process, closing them and
    // keeping caption and text.
    BoxWatcher()
        : thread_([this] {
              while (!stop_) {
                  for (auto& box : test::close_message_boxes(::GetCurrentProcessId())) {
                      std::lock_guard lock(mutex_);
                      seen_.push_back(box);
                  }
                  ::Sleep(100);
              }
          }) {}
    // Stops the poll and joins, so the thread never outlives the members it uses.
    ~BoxWatcher() {
        stop_ = true;
        thread_.join();
    }
    // Returns the boxes seen so far and empties the list.
    std::vector<test::SeenBox> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(seen_, {});
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<test::SeenBox> seen_;
    // Declared last so stop_, mutex_ and seen_ are built before the constructor starts the thread
    // that uses them.
    std::thread thread_;
};

// Renders each box as [caption: text] for failure messages.
std::string describe(const std::vector<test::SeenBox>& boxes) {
    std::string out;
    for (const auto& b : boxes)
        out += "[" + b.caption + ": " + b.text + "] ";
    return out;
}

// Pumps until done() or the time is up; true when done.
template <class Done>
bool pump_until(Done done, std::chrono::milliseconds limit) {
    // done() is checked before each 50 ms pump, so a condition already true returns at once.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        pump_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The height the control's text takes at the control's width, laid out as a
// static control with these styles lays it out.
int text_height(HWND control) {
    // DT_CALCRECT measures the text in the control's font at its client width without drawing; the
    // bottom of the returned rectangle is the height needed.
    RECT client{};
    ::GetClientRect(control, &client);
    HDC dc = ::GetDC(control);
    HGDIOBJ old =
        ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
    const std::wstring text = win::to_wide(text_of(control));
    RECT need{0, 0, client.right, 0};
    ::DrawTextW(dc, text.c_str(), -1, &need,
                DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX | DT_EXPANDTABS);
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    return need.bottom;
}

// Fails when the text needs more height than the control's client area, naming the text.
void expect_fits(HWND control) {
    RECT client{};
    ::GetClientRect(control, &client);
    EXPECT_LE(text_height(control), client.bottom) << text_of(control);
}

// The shot folder's marker files, when the runner takes part.
std::optional<fs::path> shot_dir() {
    if (const char* dir = std::getenv("KESTRUNE_SHOT_DIR"))
        return fs::path(dir);
    return std::nullopt;
}

// Creates a marker file whose content is its own name.
void mark(const fs::path& dir, const char* name) {
    std::ofstream(dir / name) << name << "\n";
}

// Level in hundredths of a dB, as the tone checks compare it with dBFS times 100.
LRESULT meter_level(HWND meter) {
    return ::SendMessageW(meter, win::METER_GET_LEVEL, 0, 0);
}

// Window rectangle in the parent's client coordinates; the RECT is mapped as its two corner
// POINTs.
RECT rect_in_parent(HWND control) {
    RECT r{};
    ::GetWindowRect(control, &r);
    ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Sends the mouse messages straight to the control, bypassing the input queue; twice adds a
// double-click and its button-up after the first click.
void click(HWND control, POINT at, bool twice) {
    const LPARAM where = MAKELPARAM(at.x, at.y);
    ::SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, where);
    ::SendMessageW(control, WM_LBUTTONUP, 0, where);
    if (twice) {
        ::SendMessageW(control, WM_LBUTTONDBLCLK, MK_LBUTTON, where);
        ::SendMessageW(control, WM_LBUTTONUP, 0, where);
    }
}

// Ctrl+Alt+key as the keyboard gives it, through the system's input queue,
// where registered shortcuts are caught whichever window has the focus.
void press_shortcut(char key) {
    // Key-downs go in order Ctrl, Alt, key at 0 to 2 and key-ups in reverse at 3 to 5: for i = 0,
    // Ctrl goes down at 0 and up at 5.
    const WORD keys[] = {VK_CONTROL, VK_MENU, static_cast<WORD>(key)};
    std::array<INPUT, 6> input{};
    for (std::size_t i = 0; i < 3; ++i) {
        input[i].type = INPUT_KEYBOARD;
        input[i].ki.wVk = keys[i];
        input[5 - i].type = INPUT_KEYBOARD;
        input[5 - i].ki.wVk = keys[i];
        input[5 - i].ki.dwFlags = KEYEVENTF_KEYUP;
    }
    // SendInput returns how many events it inserted; fewer than all 6 fails the test.
    ASSERT_EQ(::SendInput(static_cast<UINT>(input.size()), input.data(), sizeof(INPUT)),
              input.size());
}

// The text a tooltip gives for a control it has as a tool.
std::string tool_text(HWND tip, HWND owner, HWND control) {
    // lpszText points at the local buffer, which TTM_GETTEXTW fills with at most 256 characters.
    std::array<wchar_t, 256> buffer{};
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = owner;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = buffer.data();
    ::SendMessageW(tip, TTM_GETTEXTW, buffer.size(), reinterpret_cast<LPARAM>(&tool));
    return win::to_utf8(buffer.data());
}

// The extension compared includes its dot, so callers pass ".wav".
std::vector<fs::path> files_with(const fs::path& dir, const std::string& extension) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == extension)
            found.push_back(entry.path());
    }
    return found;
}

// One window is driven from creation through level checking, a recording with markers, pause and
// meters, a DPI change, and closing while paused; each step relies on the state the earlier ones
// left.
TEST(MainWindow, ControlsScaleRecordingAndClose) {
    // A long folder name: the status must still show the whole path.
    const fs::path out = fs::temp_directory_path() / "kestrune_gui_test" /
                         "a folder with a rather long name & an ampersand, for the status line";
    // Removes any earlier run's output so the folder-not-made and file-count checks start from
    // nothing.
    fs::remove_all(out.parent_path());

    // A fresh slot, with the folder set before creation so the Output field starts with it.
    win::WindowSlot& slot = win::reset_window_slot();
    slot.state.initial.output_folder = path_display(out);
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    ASSERT_TRUE(win::register_main_window_class(instance).has_value());
    auto created = win::create_main_window(instance);
    ASSERT_TRUE(created.has_value());
    HWND window = *created;
    ::ShowWindow(window, SW_SHOW);
    ::UpdateWindow(window);
    BoxWatcher boxes;
    pump_for(std::chrono::milliseconds(1500));  // the warm-up's refresh arrives

    // Reads each control handle from the shared window slot on every call.
    auto control = [](Control c) { return window_slot().control(c); };

    // Scale and client size.
    const float scale = window_slot().scale;
    // Checked only when the runner sets the expected scale.
    if (const char* expected = std::getenv("KESTRUNE_EXPECT_SCALE")) {
        EXPECT_NEAR(scale, std::strtof(expected, nullptr), 1e-3);
    }
    const HWND list = control(Control::Devices);
    ASSERT_NE(list, nullptr);
    const auto items = static_cast<std::size_t>(::SendMessageW(list, LB_GETCOUNT, 0, 0));
    RECT client{};
    ::GetClientRect(window, &client);
    // Width is CLIENT_WIDTH scaled; height adds device_list_room for the device count used at
    // layout.
    EXPECT_EQ(client.right, scale_length(CLIENT_WIDTH, scale));
    // Laid out for the devices counted at creation; a later refresh (the
    // warm-up learns the default output) may list one fewer, and the size stays.
    const std::size_t laid_out = window_slot().layout_device_count;
    EXPECT_LE(items, laid_out);
    EXPECT_EQ(client.bottom, scale_length(CLIENT_BASE_HEIGHT + device_list_room(laid_out), scale));
    std::printf("screen %dx%d, scale %.4f, client %ldx%ld, %zu device items\n",
                ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN), scale,
                client.right, client.bottom, items);

    // Idle texts and initial states.
    EXPECT_EQ(text_of(control(Control::Status)), "Ready.");
    expect_fits(control(Control::Status));
    EXPECT_EQ(text_of(control(Control::Duration)), "");
    EXPECT_EQ(text_of(control(Control::StartStop)), "&Start Recording");
    EXPECT_EQ(text_of(control(Control::Pause)), "Pa&use");
    EXPECT_EQ(text_of(control(Control::Marker)), "Mar&ker");
    EXPECT_FALSE(::IsWindowEnabled(control(Control::Pause)));
    EXPECT_FALSE(::IsWindowEnabled(control(Control::Marker)));
    EXPECT_EQ(text_of(control(Control::Shortcuts)),
              "Shortcuts in any program: Ctrl+Alt+R Start/Stop, Ctrl+Alt+P Pause/Resume, "
              "Ctrl+Alt+M Marker");
    expect_fits(control(Control::Shortcuts));
    EXPECT_EQ(text_of(control(Control::Output)), path_display(out));
    EXPECT_EQ(::SendMessageW(control(Control::SystemAudio), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(::SendMessageW(control(Control::Single), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(::SendMessageW(control(Control::Quality), CB_GETCURSEL, 0, 0), 0);
    ASSERT_NE(control(Control::Mic), nullptr) << "the sound server's default input is missing";
    // While idle, no meter shows until levels are checked or a recording runs.
    for (HWND meter : window_slot().meters) {
        ASSERT_NE(meter, nullptr);
        EXPECT_FALSE(::IsWindowVisible(meter));
    }

    {
        SCOPED_TRACE("access keys: one per labelled control, Alt+S for Start/Stop");
        std::map<wchar_t, std::string> owners;
        ::EnumChildWindows(
            window,
            [](HWND child, LPARAM p) -> BOOL {
                auto& seen = *reinterpret_cast<std::map<wchar_t, std::string>*>(p);
                wchar_t cls[32] = {};
                ::GetClassNameW(child, cls, 32);
                const LONG style = ::GetWindowLongW(child, GWL_STYLE);
                // Only buttons, and static texts that show & as a prefix, carry access keys; every
                // other child is skipped.
                if (_wcsicmp(cls, L"Button") != 0 &&
                    (_wcsicmp(cls, L"Static") != 0 || (style & SS_NOPREFIX) != 0)) {
                    return TRUE;
                }
                const std::wstring text = win::to_wide(text_of(child));
                // The first & not followed by another & marks the key; it is lowercased so S and s
                // count as the same key, and a second owner of a key fails.
                for (std::size_t i = 0; i + 1 < text.size(); ++i) {
                    if (text[i] == L'&' && text[i + 1] != L'&') {
                        const wchar_t key = static_cast<wchar_t>(std::towlower(text[i + 1]));
                        EXPECT_FALSE(seen.contains(key))
                            << win::to_utf8(text) << " and " << seen[key];
                        seen[key] = win::to_utf8(text);
                        break;
                    }
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&owners));
        EXPECT_EQ(owners[L's'], "&Start Recording");
        EXPECT_EQ(owners[L'u'], "Pa&use");
        EXPECT_EQ(owners[L'k'], "Mar&ker");
        // At least 14 distinct keys must be in use.
        EXPECT_GE(owners.size(), 14u);
    }

    {
        SCOPED_TRACE("text colours follow the system colours");
        const int indexes[] = {COLOR_BTNTEXT, COLOR_WINDOWTEXT};
        // SetSysColors changes the colours for the whole session, so the old ones are saved and
        // put back after the checks.
        const COLORREF saved[] = {::GetSysColor(COLOR_BTNTEXT), ::GetSysColor(COLOR_WINDOWTEXT)};
        const COLORREF theme[] = {RGB(250, 240, 0), RGB(0, 250, 240)};  // a high-contrast look
        ASSERT_TRUE(::SetSysColors(2, indexes, theme));
        HDC dc = ::CreateCompatibleDC(nullptr);
        struct Case {
            UINT message;
            HWND control;
            COLORREF text;
        };
        // Statics and buttons must take the button text colour, the edit field and list the window
        // text colour; the two theme colours differ so a mix-up shows.
        const Case cases[] = {{WM_CTLCOLORSTATIC, control(Control::Status), theme[0]},
                              {WM_CTLCOLORBTN, control(Control::StartStop), theme[0]},
                              {WM_CTLCOLOREDIT, control(Control::Output), theme[1]},
                              {WM_CTLCOLORLISTBOX, list, theme[1]}};
        // The DC's colour is reset to black before each message, so the colour read back is the
        // one the window's handler set.
        for (const Case& c : cases) {
            ::SetTextColor(dc, RGB(0, 0, 0));
            ::SendMessageW(window, c.message, reinterpret_cast<WPARAM>(dc),
                           reinterpret_cast<LPARAM>(c.control));
            EXPECT_EQ(::GetTextColor(dc), c.text) << c.message;
        }
        ::DeleteDC(dc);
        ::SetSysColors(2, indexes, saved);
    }

    // Device list texts: loopback entries first, every item off.
    ASSERT_GE(items, 1u);
    bool saw_loopback = false;
    for (int i = 0; i < static_cast<int>(items); ++i) {
        const std::string item = list_item(list, i);
        EXPECT_TRUE(item.starts_with("off  \u2014  ")) << item;
        saw_loopback = saw_loopback || item.find("[Loopback] ") != std::string::npos;
    }
    EXPECT_TRUE(saw_loopback);
    const std::string first = list_item(list, 0);
    // The device name follows the off prefix; the on form pads with an extra space so both
    // prefixes have the same width.
    const std::string name = first.substr(std::string("off  \u2014  ").size());
    const std::string first_on = "on   \u2014  " + name;

    // Space toggles the selected item; without a selection it does nothing.
    ::SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    ::SendMessageW(list, WM_KEYDOWN, VK_SPACE, 0);
    // With the selection cleared by LB_SETCURSEL -1, Space changes nothing.
    EXPECT_EQ(list_item(list, 0), first);
    ::SendMessageW(list, LB_SETCURSEL, 0, 0);
    ::SendMessageW(list, WM_KEYDOWN, VK_SPACE, 0);
    // Space on the selected first row turns it on and keeps the selection; a second Space turns it
    // off again.
    EXPECT_EQ(list_item(list, 0), first_on);
    EXPECT_EQ(::SendMessageW(list, LB_GETCURSEL, 0, 0), 0);
    ::SendMessageW(list, WM_KEYDOWN, VK_SPACE, 0);
    EXPECT_EQ(list_item(list, 0), first);

    {
        SCOPED_TRACE("mouse: a click on the box or a double-click on the row switches");
        ::SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        RECT row{};
        ASSERT_NE(::SendMessageW(list, LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row)), LB_ERR);
        // The check box is taken as a square of row height at the row's left, clicked at its
        // centre; the text point is 10 pixels in from the row's right.
        const int middle = (row.top + row.bottom) / 2;
        const POINT box{row.left + (row.bottom - row.top) / 2, middle};
        const POINT text{row.right - 10, middle};
        click(list, text, false);  // a single click on the text only selects
        EXPECT_EQ(list_item(list, 0), first);
        EXPECT_EQ(::SendMessageW(list, LB_GETCURSEL, 0, 0), 0);
        click(list, box, false);
        EXPECT_EQ(list_item(list, 0), first_on);
        EXPECT_TRUE(window_slot().state.device_on.at(0));
        // In the double click, the first click only selects and the double-click switches the row
        // back off.
        click(list, text, true);
        EXPECT_EQ(list_item(list, 0), first);
        EXPECT_FALSE(window_slot().state.device_on.at(0));
    }

    {
        SCOPED_TRACE("focus comes back after the window was inactive");
        HWND output = control(Control::Output);
        ::SetFocus(output);
        ASSERT_EQ(::GetFocus(), output);
        // A second top-level window takes activation so the main window loses its focus.
        HWND other = ::CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                       0, 200, 100, nullptr, nullptr, instance, nullptr);
        ::SetActiveWindow(other);
        pump_for(std::chrono::milliseconds(200));
        EXPECT_NE(::GetFocus(), output);
        ::SetActiveWindow(window);
        pump_for(std::chrono::milliseconds(200));
        // Reactivating the main window puts focus back on the field that had it.
        EXPECT_EQ(::GetFocus(), output);
        ::DestroyWindow(other);
        pump_for(std::chrono::milliseconds(100));
    }

    // The microphone too (the sound server's default input is the monitor of
    // the default output, so it hears the same tone).
    ::SendMessageW(control(Control::Mic), BM_CLICK, 0, 0);
    // The microphone stays on for the level check and the recording that follow.
    EXPECT_EQ(::SendMessageW(control(Control::Mic), BM_GETCHECK, 0, 0), BST_CHECKED);

    {
        SCOPED_TRACE("Check levels runs the meters of both sources, and Start ends it");
        HWND toggle = control(Control::CheckLevels);
        ASSERT_NE(toggle, nullptr);
        EXPECT_EQ(text_of(toggle), "&Check levels");
        EXPECT_TRUE(::IsWindowEnabled(toggle));
        expect_fits(toggle);
        ::SendMessageW(toggle, BM_CLICK, 0, 0);
        EXPECT_EQ(::SendMessageW(toggle, BM_GETCHECK, 0, 0), BST_CHECKED);
        EXPECT_EQ(text_of(control(Control::Status)), CHECKING_TEXT);
        // The meters appear once both sources deliver, which may take seconds; the status is
        // printed on failure.
        EXPECT_TRUE(pump_until(
            [] {
                return ::IsWindowVisible(window_slot().meters[0]) &&
                       ::IsWindowVisible(window_slot().meters[1]);
            },
            std::chrono::seconds(10)))
            << text_of(control(Control::Status));
        EXPECT_EQ(text_of(window_slot().meters[0]), "System audio");
        EXPECT_EQ(text_of(window_slot().meters[1]), "Microphone");
        // Nothing written: the output folder is not even made yet.
        EXPECT_FALSE(fs::exists(out));
    }

    // Enter in the folder field is the default button: Start.
    EXPECT_EQ(::SendMessageW(window, DM_GETDEFID, 0, 0), MAKELRESULT(win::IDC_START, DC_HASDEFID));
    ::SetFocus(control(Control::Output));
    // An Enter key-down for the folder field; IsDialogMessageW turns it into a press of the
    // default button, Start.
    MSG enter{control(Control::Output), WM_KEYDOWN, VK_RETURN, 0, 0, {}};
    EXPECT_TRUE(::IsDialogMessageW(window, &enter));
    // The sources open on a worker; the window goes on meanwhile.
    EXPECT_EQ(text_of(control(Control::Status)), "Starting...");
    // Starting ends the level check and unchecks its button at once.
    EXPECT_FALSE(window_slot().state.check.has_value());
    EXPECT_EQ(::SendMessageW(control(Control::CheckLevels), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(text_of(control(Control::StartStop)), "&Stop Recording");
    // recording is set only once the worker has opened the sources.
    EXPECT_TRUE(pump_until([] { return window_slot().state.recording.has_value(); },
                           std::chrono::seconds(10)));
    ASSERT_TRUE(window_slot().state.recording.has_value()) << describe(boxes.take());
    // A source still silent is named until it delivers.
    EXPECT_TRUE(
        pump_until([&] { return text_of(control(Control::Status)).starts_with("Recording to "); },
                   std::chrono::seconds(5)));
    const std::string recording_status = text_of(control(Control::Status));
    EXPECT_TRUE(recording_status.starts_with("Recording to " + path_display(out) + "\\"))
        << recording_status;
    expect_fits(control(Control::Status));
    {
        SCOPED_TRACE("the status's tooltip gives its whole text");
        HWND tip = window_slot().tooltip;
        ASSERT_NE(tip, nullptr);
        // The status and the three buttons with a shortcut.
        EXPECT_EQ(::SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 4);
        EXPECT_EQ(tool_text(tip, window, control(Control::Pause)),
                  "Shortcut: Ctrl+Alt+P, from any program");
        // Asks for the status tool's text as the tooltip does, sending TTN_GETDISPINFOW to the
        // window with the control handle as the id; the handler fills lpszText.
        NMTTDISPINFOW asked{};
        asked.hdr.hwndFrom = tip;
        asked.hdr.idFrom = reinterpret_cast<UINT_PTR>(control(Control::Status));
        asked.hdr.code = TTN_GETDISPINFOW;
        asked.uFlags = TTF_IDISHWND;
        ::SendMessageW(window, WM_NOTIFY, asked.hdr.idFrom, reinterpret_cast<LPARAM>(&asked));
        ASSERT_NE(asked.lpszText, nullptr);
        EXPECT_EQ(win::to_utf8(asked.lpszText), recording_status);
    }
    EXPECT_EQ(text_of(control(Control::StartStop)), "&Stop Recording");
    // Settings that fix the recording's form are locked while it runs; sources, devices, folder
    // and the Repair and Normalize buttons stay usable.
    for (Control c : {Control::Single, Control::StemsSilence, Control::StemsInstructed,
                      Control::Quality, Control::AskSave, Control::CheckLevels}) {
        EXPECT_FALSE(::IsWindowEnabled(control(c))) << static_cast<int>(c);
    }
    for (Control c : {Control::Mic, Control::SystemAudio, Control::Devices, Control::Output,
                      Control::Repair, Control::Normalize}) {
        EXPECT_TRUE(::IsWindowEnabled(control(c))) << static_cast<int>(c);
    }
    EXPECT_EQ(text_of(control(Control::Duration)), "");
    ASSERT_TRUE(pump_until([&] { return !text_of(control(Control::Duration)).empty(); },
                           std::chrono::seconds(5)));
    // The duration starts empty, first shows one second, then counts on.
    EXPECT_EQ(text_of(control(Control::Duration)), "Duration: 0m 1s");
    ASSERT_TRUE(pump_until([&] { return text_of(control(Control::Duration)) == "Duration: 0m 2s"; },
                           std::chrono::seconds(5)));

    {
        SCOPED_TRACE("Marker and Pause, by button and by shortcut");
        HWND status = control(Control::Status);
        HWND pause = control(Control::Pause);
        HWND duration = control(Control::Duration);
        EXPECT_TRUE(::IsWindowEnabled(pause));
        EXPECT_TRUE(::IsWindowEnabled(control(Control::Marker)));
        ::SendMessageW(control(Control::Marker), BM_CLICK, 0, 0);
        // The button acts synchronously, so the status changes before any pumping.
        EXPECT_TRUE(text_of(status).starts_with("Marker 1 at 0m ")) << text_of(status);
        // The shortcut arrives through the input queue, so its effect shows only after pumping.
        press_shortcut('M');
        EXPECT_TRUE(pump_until([&] { return text_of(status).starts_with("Marker 2 at 0m "); },
                               std::chrono::seconds(5)))
            << text_of(status);

        press_shortcut('P');
        ASSERT_TRUE(pump_until([&] { return text_of(duration).ends_with(" (paused)"); },
                               std::chrono::seconds(5)))
            << text_of(duration);
        // Paused by shortcut; resumed below by the button, which takes effect at once.
        EXPECT_TRUE(window_slot().state.recording->is_paused());
        EXPECT_EQ(text_of(pause), "Res&ume");
        EXPECT_TRUE(window_slot().state.recording.has_value());
        ::SendMessageW(pause, BM_CLICK, 0, 0);
        EXPECT_FALSE(window_slot().state.recording->is_paused());
        EXPECT_EQ(text_of(pause), "Pa&use");
        EXPECT_FALSE(text_of(duration).ends_with(" (paused)")) << text_of(duration);

        // The notice gives the status line back.
        EXPECT_TRUE(pump_until([&] { return text_of(status) == recording_status; },
                               NOTICE_TIME + std::chrono::seconds(2)))
            << text_of(status);
    }

    // A meter per source, in the band.
    const std::array<HWND, 2> meters{window_slot().meters[0], window_slot().meters[1]};
    // Two sources, so the first two meters show and the third stays hidden.
    for (HWND meter : meters)
        EXPECT_TRUE(::IsWindowVisible(meter));
    EXPECT_FALSE(::IsWindowVisible(window_slot().meters[2]));
    EXPECT_EQ(text_of(meters[0]), "System audio");
    EXPECT_EQ(text_of(meters[1]), "Microphone");
    const std::optional<fs::path> shots = shot_dir();
    const char* tone = std::getenv("KESTRUNE_TONE_DBFS");
    // Runs only when the runner supplies both the shot folder and the tone level.
    if (shots && tone != nullptr) {
        SCOPED_TRACE("meters read the tone played, then fall back");
        // Tone peak in hundredths of a dB: a tone of -12 dBFS gives -1200, and a meter within 100
        // of it counts as near.
        const LRESULT wanted = std::lround(std::strtod(tone, nullptr) * 100.0);
        auto near_tone = [&] {
            return std::all_of(meters.begin(), meters.end(), [&](HWND meter) {
                return std::abs(meter_level(meter) - wanted) <= 100;
            });
        };
        mark(*shots, "tone-on");
        EXPECT_TRUE(pump_until(near_tone, std::chrono::seconds(20)));
        // Read over a second, by the median: the loaded sound server now and
        // then leaves a gap in the tone, which both meters show for a moment.
        std::array<std::vector<LRESULT>, 2> readings;
        // 20 readings 50 ms apart per meter, about a second in all.
        for (int i = 0; i < 20; ++i) {
            pump_for(std::chrono::milliseconds(50));
            for (std::size_t m = 0; m < meters.size(); ++m)
                readings[m].push_back(meter_level(meters[m]));
        }
        for (std::size_t m = 0; m < meters.size(); ++m) {
            HWND meter = meters[m];
            SCOPED_TRACE(text_of(meter));
            std::vector<LRESULT>& r = readings[m];
            // nth_element puts the median at index 10 of the 20 readings.
            std::nth_element(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(r.size() / 2),
                             r.end());
            EXPECT_NEAR(r[r.size() / 2], wanted, 100);
            // The hold may sit a little above the tone: a gap the loaded sound
            // server leaves in the tone rings briefly through the resampler.
            const LRESULT hold = ::SendMessageW(meter, win::METER_GET_HOLD, 0, 0);
            // The hold may read up to 1 dB below the tone or 2 dB above it.
            EXPECT_GE(hold, wanted - 100);
            EXPECT_LE(hold, wanted + 200);
            // No flag may be set while the steady tone plays.
            EXPECT_EQ(::SendMessageW(meter, win::METER_GET_FLAGS, 0, 0), 0);
        }
        // Short-term loudness once 3 s of the tone came in (before, the window
        // still holds the silence that came first): a sine in both channels
        // reads about its peak level (half the power, counted twice) less the
        // weighting's half a LU or so at 440 Hz.
        auto lufs_near = [&](HWND meter) {
            const LRESULT lufs = ::SendMessageW(meter, win::METER_GET_LUFS, 0, 0);
            // Loudness comes in tenths, so times 10 it is compared in hundredths with the peak
            // less 50: a -1200 tone expects -1250, within 150.
            return lufs != win::METER_NO_LUFS && std::abs(lufs * 10 - (wanted - 50)) <= 150;
        };
        EXPECT_TRUE(pump_until([&] { return std::all_of(meters.begin(), meters.end(), lufs_near); },
                               std::chrono::seconds(10)))
            << ::SendMessageW(meters[0], win::METER_GET_LUFS, 0, 0) << " "
            << ::SendMessageW(meters[1], win::METER_GET_LUFS, 0, 0);

        // Tells the runner the window is ready for its screenshot, then waits up to 300 passes of
        // 100 ms for done.
        std::ofstream(*shots / "ready") << "ready\n";
        for (int i = 0; i < 300 && !fs::exists(*shots / "done"); ++i)
            pump_for(std::chrono::milliseconds(100));

        mark(*shots, "tone-off");
        // After the tone stops, both meters must fall exactly to the floor level, in the same
        // hundredths.
        const LRESULT floor = std::lround(METER_FLOOR_DB * 100.0f);
        auto fallen = [&] {
            return std::all_of(meters.begin(), meters.end(),
                               [&](HWND meter) { return meter_level(meter) == floor; });
        };
        EXPECT_TRUE(pump_until(fallen, std::chrono::seconds(20)))
            << meter_level(meters[0]) << " " << meter_level(meters[1]);
    }

    // Stop: the files are finished on a worker while the window goes on,
    // then the summary (a mix that used only some of its sources would be
    // offered normalisation, which the watcher declines).
    ::SendMessageW(control(Control::StartStop), BM_CLICK, 0, 0);
    // The recording is handed to the worker at once; take_open stays set until the files are
    // saved.
    EXPECT_FALSE(window_slot().state.recording.has_value());
    EXPECT_TRUE(text_of(control(Control::Status)).starts_with("Saving... "))
        << text_of(control(Control::Status));
    EXPECT_TRUE(
        pump_until([&] { return !window_slot().state.take_open; }, std::chrono::seconds(20)));
    EXPECT_EQ(text_of(control(Control::StartStop)), "&Start Recording");
    EXPECT_EQ(text_of(control(Control::Duration)), "");
    EXPECT_TRUE(::IsWindowEnabled(control(Control::Quality)));
    EXPECT_FALSE(::IsWindowEnabled(control(Control::Pause)));
    EXPECT_FALSE(::IsWindowEnabled(control(Control::Marker)));
    for (HWND meter : meters)
        EXPECT_FALSE(::IsWindowVisible(meter));
    const std::string status = text_of(control(Control::Status));
    EXPECT_TRUE(status.starts_with("Saved: ")) << status;
    expect_fits(control(Control::Status));
    // Only the normalisation question may have appeared; the watcher has already closed it.
    for (const auto& box : boxes.take()) {
        EXPECT_EQ(box.caption, "Normalize recording?") << box.text;
    }

    {
        SCOPED_TRACE("a DPI change scales every control and keeps it inside");
        const HWND start = control(Control::StartStop);
        LOGFONTW stock{};
        ::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof stock, &stock);
        // The suggested rectangle is passed, yet the expected client size still comes from the
        // layout for the laid-out device count.
        RECT suggested{0, 0, 900, 900};
        ::SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(144, 144),
                       reinterpret_cast<LPARAM>(&suggested));
        // 144 dpi is 1.5 times 96, the factor passed to layout_scale.
        const float wanted = layout_scale(::GetSystemMetrics(SM_CXSCREEN),
                                          ::GetSystemMetrics(SM_CYSCREEN), 1.5f, laid_out);
        const float now = window_slot().scale;
        EXPECT_NEAR(now, wanted, 1e-4);
        ::GetClientRect(window, &client);
        EXPECT_EQ(client.right, scale_length(CLIENT_WIDTH, now));
        EXPECT_EQ(client.bottom,
                  scale_length(CLIENT_BASE_HEIGHT + device_list_room(laid_out), now));
        const RECT s = rect_in_parent(start);
        // Start's unscaled left of 10, width of 160 and height of 26 are scaled by the new factor.
        EXPECT_EQ(s.left, scale_length(10, now));
        EXPECT_EQ(s.right - s.left, scale_length(160, now));
        EXPECT_EQ(s.bottom - s.top, scale_length(26, now));
        LOGFONTW after{};
        ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(start, WM_GETFONT, 0, 0)), sizeof after,
                     &after);
        // The font height is the stock GUI font's height scaled by the same factor.
        EXPECT_EQ(after.lfHeight, scale_length(stock.lfHeight, now));
        struct Check {
            HWND window;
            RECT client;
            HFONT font;
            int children = 0;
        } check{window, client, reinterpret_cast<HFONT>(::SendMessageW(start, WM_GETFONT, 0, 0))};
        ::EnumChildWindows(
            window,
            [](HWND child, LPARAM p) -> BOOL {
                auto& c = *reinterpret_cast<Check*>(p);
                // Only visible direct children are checked; hidden meters and nested windows are
                // skipped.
                if (!::IsWindowVisible(child) || ::GetAncestor(child, GA_PARENT) != c.window)
                    return TRUE;
                ++c.children;
                const RECT r = rect_in_parent(child);
                wchar_t cls[32] = {};
                ::GetClassNameW(child, cls, 32);
                const std::string what = win::to_utf8(cls) + " " + text_of(child);
                EXPECT_GE(r.left, 0) << what;
                EXPECT_GE(r.top, 0) << what;
                EXPECT_LE(r.right, c.client.right) << what;
                // A drop-down list's height includes its closed-up list.
                if (_wcsicmp(cls, L"ComboBox") != 0) {
                    EXPECT_LE(r.bottom, c.client.bottom) << what;
                }
                // Every checked child must use the same scaled font as Start.
                EXPECT_EQ(reinterpret_cast<HFONT>(::SendMessageW(child, WM_GETFONT, 0, 0)), c.font)
                    << what;
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&check));
        EXPECT_GE(check.children, 20);
        // The rows grow with the font.
        EXPECT_EQ(::SendMessageW(list, LB_GETITEMHEIGHT, 0, 0), scale_length(16, now));
        expect_fits(control(Control::Status));
    }

    // Closing while paused saves the recording, as ever; Ctrl+Alt+R starts it.
    const std::size_t saved_before = files_with(out, ".wav").size();
    press_shortcut('R');
    ASSERT_TRUE(pump_until([&] { return window_slot().state.recording.has_value(); },
                           std::chrono::seconds(5)))
        << describe(boxes.take());
    ASSERT_TRUE(pump_until([&] { return !text_of(control(Control::Duration)).empty(); },
                           std::chrono::seconds(5)));
    press_shortcut('P');
    ASSERT_TRUE(
        pump_until([&] { return text_of(control(Control::Duration)).ends_with(" (paused)"); },
                   std::chrono::seconds(5)));
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    MSG m;
    bool quit = false;
    // Waits up to 10 s for WM_QUIT, dispatching everything else, while the close saves the paused
    // recording.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!quit && std::chrono::steady_clock::now() < until) {
        while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT)
                quit = true;
            ::DispatchMessageW(&m);
        }
        ::Sleep(20);
    }
    EXPECT_TRUE(quit);
    EXPECT_FALSE(::IsWindow(window));
    // Closing saved exactly one more WAV and left no unfinished .recpart.
    EXPECT_EQ(files_with(out, ".wav").size(), saved_before + 1);
    EXPECT_TRUE(files_with(out, ".recpart").empty());
    fs::remove_all(out.parent_path());
}

// Another window holds Ctrl+Alt+M; the main window must name that one, still register R and P, and
// give them up when destroyed.
TEST(MainWindow, AShortcutHeldElsewhereIsNamedAndTheOthersAreGivenBack) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // Another window holds Ctrl+Alt+M first, as another program would.
    HWND holder = ::CreateWindowExW(0, L"STATIC", L"holder", WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                                    nullptr, instance, nullptr);
    ASSERT_NE(holder, nullptr);
    // Registered before the main window exists, so the window's own registration of M fails.
    ASSERT_TRUE(::RegisterHotKey(holder, 1, MOD_CONTROL | MOD_ALT, 'M'));

    win::WindowSlot& slot = win::reset_window_slot();
    slot.state.initial.output_folder = path_display(fs::temp_directory_path());
    (void)win::register_main_window_class(instance);  // kept from the test before
    auto created = win::create_main_window(instance);
    ASSERT_TRUE(created.has_value());
    HWND window = *created;
    auto control = [](Control c) { return window_slot().control(c); };
    EXPECT_EQ(text_of(control(Control::Status)),
              "Shortcut Ctrl+Alt+M is taken by another program; the Marker button still works.");
    EXPECT_EQ(text_of(control(Control::Shortcuts)),
              "Shortcuts in any program: Ctrl+Alt+R Start/Stop, Ctrl+Alt+P Pause/Resume; "
              "Ctrl+Alt+M is taken");
    expect_fits(control(Control::Shortcuts));
    EXPECT_EQ(tool_text(window_slot().tooltip, window, control(Control::Marker)),
              "Shortcut Ctrl+Alt+M is taken by another program");

    // Ctrl+Alt+R is the window's while it exists, and free again after.
    EXPECT_FALSE(::RegisterHotKey(holder, 2, MOD_CONTROL | MOD_ALT, 'R'));
    ::DestroyWindow(window);
    // Destroying the window unregisters its shortcuts, so R is free for the holder.
    EXPECT_TRUE(::RegisterHotKey(holder, 2, MOD_CONTROL | MOD_ALT, 'R'));

    ::UnregisterHotKey(holder, 1);
    ::UnregisterHotKey(holder, 2);
    ::DestroyWindow(holder);
    MSG m;
    // Empties this thread's queue so the WM_QUIT posted for the destroyed main window is not read
    // by a later message loop on this thread.
    while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }  // the destroyed window's quit message
}

TEST(LevelMeter, RepaintsOnlyWhenWhatItShowsChanges) {
    // Every meter tick sets a reading; a steady or silent source whose bar,
    // hold mark and figure stay on the same pixels must not cost a repaint.
    (void)win::register_level_meter_class(::GetModuleHandleW(nullptr));
    // A 300 by 24 popup meter, created directly from its class.
    HWND meter = ::CreateWindowExW(0, win::LEVEL_METER_CLASS, L"", WS_POPUP | WS_VISIBLE, 0, 0, 300,
                                   24, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(meter, nullptr);
    auto set = [&](const MeterReading& r) {
        ::SendMessageW(meter, win::METER_SET_READING, 0, reinterpret_cast<LPARAM>(&r));
    };
    const MeterReading shown{"Microphone", -10.5f, -3.0f, false, false, -18.2f};
    set(shown);
    ::UpdateWindow(meter);
    // After UpdateWindow paints the first reading, no region is left invalid.
    ASSERT_FALSE(::GetUpdateRect(meter, nullptr, FALSE));

    struct Case {
        const char* what;
        MeterReading reading;
        bool repaints;
    };
    // Changes too small to move a pixel or the rounded figure must not invalidate; moving the bar
    // or hold, a new figure, a flag, the loudness or the name must. A level of -10.504 still
    // reports -1050, as -10.5 does.
    const Case cases[] = {
        {"a level a hair away", {"Microphone", -10.504f, -3.0f, false, false, -18.2f}, false},
        {"a hold a hair away", {"Microphone", -10.5f, -3.001f, false, false, -18.2f}, false},
        {"a level a bar's length away", {"Microphone", -30.0f, -3.0f, false, false, -18.2f}, true},
        {"the hold moved", {"Microphone", -10.5f, -20.0f, false, false, -18.2f}, true},
        {"the figure rounds otherwise", {"Microphone", -10.4f, -3.0f, false, false, -18.2f}, true},
        {"clipped", {"Microphone", -10.5f, -3.0f, true, false, -18.2f}, true},
        {"lost", {"Microphone", -10.5f, -3.0f, false, true, -18.2f}, true},
        {"the loudness rounds otherwise",
         {"Microphone", -10.5f, -3.0f, false, false, -18.3f},
         true},
        {"the loudness goes blank",
         {"Microphone", -10.5f, -3.0f, false, false, std::nullopt},
         true},
        {"renamed", {"Microphone (2)", -10.5f, -3.0f, false, false, -18.2f}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set(shown);
        ::UpdateWindow(meter);
        set(c.reading);
        // Each case starts from the shown reading fully painted, so any update region comes only
        // from the new reading.
        EXPECT_EQ(::GetUpdateRect(meter, nullptr, FALSE) != FALSE, c.repaints);
        // What the meter reports is the reading set, repainted or not.
        EXPECT_EQ(meter_level(meter), std::lround(c.reading.level_db * 100.0f));
        ::UpdateWindow(meter);
    }
    ::DestroyWindow(meter);
}

// The class is registered already, so run_gui's own registration fails; it must show one box and
// return 1.
TEST(MainWindow, StartUpFailureIsShownAndExitsWithOne) {
    // A class registered already makes the start-up's own registration fail.
    (void)win::register_main_window_class(::GetModuleHandleW(nullptr));
    BoxWatcher boxes;
    EXPECT_EQ(win::run_gui(GuiStartup{}), 1);
    std::vector<test::SeenBox> seen;
    // The watcher polls every 100 ms, so this waits up to 2 s for the box.
    for (int i = 0; i < 20 && seen.empty(); ++i) {
        seen = boxes.take();
        if (seen.empty())
            ::Sleep(100);
    }
    ASSERT_EQ(seen.size(), 1u) << describe(seen);
    EXPECT_EQ(seen[0].caption, "Kestrune");
    EXPECT_EQ(seen[0].text, "Kestrune could not start:\nFailed to register window class");
}

}  // namespace
}  // namespace kestrune
