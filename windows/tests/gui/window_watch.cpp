// For end-to-end runs: follows the main window of a running kestrune.exe from
// outside and prints each change of its start button, pause button, duration
// and status until killed, one line each: the seconds since the watcher
// started, the control's name and its text ("2.140<TAB>status<TAB>Ready.").

#include <windows.h>

#include <array>
#include <cstdio>
#include <string>

#include "common/wide.hpp"
#include "main/main_window.hpp"

namespace {

struct Watched {
    const char* name;
    int id;
    std::string shown;
};

std::string text_of(HWND control) {
    if (control == nullptr)
        return {};
    std::wstring text(4096, L'\0');
    const int n = ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    for (wchar_t& c : text) {
        if (c == L'\r' || c == L'\n' || c == L'\t')
            c = L' ';
    }
    return kestrune::win::to_utf8(text);
}

}  // namespace

int main() {
    namespace win = kestrune::win;
    std::array<Watched, 4> watched{{{"start", win::IDC_START, "\x01"},
                                    {"pause", win::IDC_PAUSE, "\x01"},
                                    {"duration", win::IDC_DURATION, "\x01"},
                                    {"status", win::IDC_STATUS, "\x01"}}};
    const ULONGLONG began = ::GetTickCount64();
    for (;;) {
        if (HWND main = ::FindWindowW(win::MAIN_WINDOW_CLASS, nullptr)) {
            for (Watched& w : watched) {
                std::string now = text_of(::GetDlgItem(main, w.id));
                if (now != w.shown) {
                    const double at = static_cast<double>(::GetTickCount64() - began) / 1000.0;
                    std::printf("%.3f\t%s\t%s\n", at, w.name, now.c_str());
                    std::fflush(stdout);
                    w.shown = std::move(now);
                }
            }
        }
        ::Sleep(10);
    }
}
