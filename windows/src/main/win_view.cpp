/*
 * Gives the controller its Win32 view, dialogs, source starter and recording armer, each over the
 * thread's WindowSlot, and builds a Controller over them in WindowContext. Each view method looks
 * its control up in the slot at the call and does nothing, or returns an empty value, when the
 * handle is null. The file dialogs fill a fixed 32768-unit buffer, while the folder picker goes
 * through the shell's IFileOpenDialog and turns each failing step into an Error that names the
 * HRESULT. The starter and the armer only hand their work to launchers that post back to the main
 * window.
 */
#include "main/win_view.hpp"

#include <commdlg.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backend_win/source_start_worker.hpp"
#include "common/com.hpp"
#include "common/wide.hpp"
#include "common/win_error.hpp"
#include "main/arming_worker.hpp"
#include "main/choice_dialog.hpp"
#include "main/level_meter_control.hpp"
#include "main/main_window.hpp"

namespace kestrune::win {
namespace {

// Counted in wchar_t and passed as nMaxFile; save_as copies at most one unit fewer, so the
// suggested name keeps a terminating NUL.
constexpr DWORD FILE_BUFFER_UNITS = 32768;

// Information, and any value the switch does not list, fall through to MB_ICONINFORMATION.
UINT icon_flag(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Error:
            return MB_ICONERROR;
        case MessageIcon::Warning:
            return MB_ICONWARNING;
        case MessageIcon::Information:
            break;
    }
    return MB_ICONINFORMATION;
}

// The buffer starts zero-filled and the dialog writes a NUL-terminated name, so building the
// wstring from data() stops at the first NUL and drops the rest.
std::filesystem::path path_until_nul(const std::vector<wchar_t>& buffer) {
    return std::filesystem::path(std::wstring(buffer.data()));
}

// One unit more than the reported length leaves room for the terminator; cutting to the count
// GetWindowTextW copied (0 on failure) leaves no trailing NULs if the text shrank in between.
std::string text_of(HWND h) {
    if (h == nullptr)
        return {};
    const int length = ::GetWindowTextLengthW(h);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int n = ::GetWindowTextW(h, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    return to_utf8(text);
}

// The reason is followed by the HRESULT in the form hresult_hex gives, as an ErrorKind::Other
// error.
Error picker_error(const char* reason, HRESULT hr) {
    return make_error(ErrorKind::Other, std::string(reason) + " (error " + hresult_hex(hr) + ")");
}

}  // namespace

void WinView::set_text(Control control, const std::string& text) {
    HWND h = slot_.control(control);
    if (h == nullptr)
        return;
    const std::wstring wide = to_wide(text);
    // The duration is set 20 times a second; an unchanged text is not
    // repainted.
    const int n = ::GetWindowTextLengthW(h);
    // A different length already means a change, so the text is read and compared only when
    // lengths match: "0:05" then "0:06", both 4 units, are compared and differ; "0:06" twice
    // returns without repainting.
    if (n == static_cast<int>(wide.size())) {
        std::wstring current(static_cast<std::size_t>(n) + 1, L'\0');
        current.resize(static_cast<std::size_t>(::GetWindowTextW(h, current.data(), n + 1)));
        if (current == wide)
            return;
    }
    ::SetWindowTextW(h, wide.c_str());
}

void WinView::set_enabled(Control control, bool enabled) {
    HWND h = slot_.control(control);
    if (h == nullptr)
        return;
    // A disabled control keeps the focus and takes no keys: Pause, focused
    // when a shortcut stops the recording, would leave the keyboard dead.
    if (!enabled && ::GetFocus() == h) {
        // Focus moves only when Start/Stop exists and is not the control being disabled; disabling
        // Start/Stop itself leaves the focus where it is.
        if (HWND start = slot_.control(Control::StartStop); start != nullptr && start != h)
            ::SetFocus(start);
    }
    ::EnableWindow(h, enabled ? TRUE : FALSE);
}

void WinView::set_focus(Control control) {
    if (HWND h = slot_.control(control))
        ::SetFocus(h);
}

// An indeterminate check state counts as unchecked, as does a missing control.
bool WinView::is_checked(Control control) const {
    HWND h = slot_.control(control);
    return h != nullptr && ::SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void WinView::set_checked(Control control, bool checked) {
    if (HWND h = slot_.control(control))
        ::SendMessageW(h, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

// CB_GETCURSEL gives -1 (CB_ERR) when nothing is selected, the same value a missing control
// returns.
int WinView::quality_selection() const {
    HWND h = slot_.control(Control::Quality);
    if (h == nullptr)
        return -1;
    return static_cast<int>(::SendMessageW(h, CB_GETCURSEL, 0, 0));
}

std::string WinView::output_text() const {
    return text_of(slot_.control(Control::Output));
}

std::string WinView::status_text() const {
    return text_of(slot_.control(Control::Status));
}

void WinView::list_clear() {
    if (HWND h = slot_.control(Control::Devices))
        ::SendMessageW(h, LB_RESETCONTENT, 0, 0);
}

void WinView::list_append(const std::string& text) {
    if (HWND h = slot_.control(Control::Devices)) {
        const std::wstring wide = to_wide(text);
        ::SendMessageW(h, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    }
}

// Deleting and inserting at the same index keeps the row in place, since LB_INSERTSTRING does not
// sort.
void WinView::list_replace(std::size_t index, const std::string& text) {
    if (HWND h = slot_.control(Control::Devices)) {
        const std::wstring wide = to_wide(text);
        ::SendMessageW(h, LB_DELETESTRING, index, 0);
        ::SendMessageW(h, LB_INSERTSTRING, index, reinterpret_cast<LPARAM>(wide.c_str()));
    }
}

void WinView::list_select(std::size_t index) {
    if (HWND h = slot_.control(Control::Devices))
        ::SendMessageW(h, LB_SETCURSEL, index, 0);
}

std::optional<std::size_t> WinView::list_selection() const {
    HWND h = slot_.control(Control::Devices);
    if (h == nullptr)
        return std::nullopt;
    // LB_GETCURSEL gives LB_ERR (-1) when no row is selected; that, like a missing list, becomes
    // nullopt.
    const LRESULT selected = ::SendMessageW(h, LB_GETCURSEL, 0, 0);
    if (selected < 0)
        return std::nullopt;
    return static_cast<std::size_t>(selected);
}

// count is the readings capped at the number of meter windows; the meters are re-placed only when
// it differs from meters_laid_out. With 3 readings after 2, place_meters runs, meters 0 to 2 get
// readings and are shown, the rest are hidden.
void WinView::show_meters(const std::vector<MeterReading>& meters) {
    const std::size_t count = std::min(meters.size(), slot_.meters.size());
    if (count != slot_.meters_laid_out)
        place_meters(slot_, count);
    for (std::size_t i = 0; i < slot_.meters.size(); ++i) {
        HWND meter = slot_.meters[i];
        if (meter == nullptr)
            continue;
        if (i < count) {
            ::SendMessageW(meter, METER_SET_READING, 0, reinterpret_cast<LPARAM>(&meters[i]));
            // Visibility is checked first so an unchanged meter costs no ShowWindow call per
            // update; SW_SHOWNA shows it without activating it.
            if (!::IsWindowVisible(meter))
                ::ShowWindow(meter, SW_SHOWNA);
        } else if (::IsWindowVisible(meter)) {
            ::ShowWindow(meter, SW_HIDE);
        }
    }
    if (HWND hint = ::GetDlgItem(slot_.main, IDC_METER_HINT)) {
        const bool show = count == 0;
        // IsWindowVisible returns a BOOL, compared with FALSE to get a bool; the hint is shown
        // only while no meter is.
        if ((::IsWindowVisible(hint) != FALSE) != show)
            ::ShowWindow(hint, show ? SW_SHOWNA : SW_HIDE);
    }
}

void WinView::show_recording_on_taskbar(bool recording, std::optional<double> done, bool paused) {
    if (!slot_.taskbar_tried && recording) {
        // Once per window: where the shell has no taskbar object (wine), the
        // recording goes on without it.
        slot_.taskbar_tried = true;
        slot_.taskbar_com.emplace(COINIT_APARTMENTTHREADED);
        // RPC_E_CHANGED_MODE means the thread is already in another apartment, where COM still
        // works; any other failure leaves the taskbar pointer empty and the method returns below.
        if (slot_.taskbar_com->succeeded() || slot_.taskbar_com->result() == RPC_E_CHANGED_MODE) {
            Microsoft::WRL::ComPtr<ITaskbarList3> taskbar;
            if (SUCCEEDED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_PPV_ARGS(&taskbar))) &&
                SUCCEEDED(taskbar->HrInit())) {
                slot_.taskbar = std::move(taskbar);
            }
        }
    }
    if (!slot_.taskbar || slot_.main == nullptr)
        return;
    // The share is sent in thousandths: done 0.25 becomes 250 of 1000, and done 1.3 is clamped to
    // 1000 of 1000.
    constexpr ULONGLONG steps = 1000;
    // Not recording clears the bar; recording with no known share and not paused shows it
    // indeterminate; otherwise it shows the share, or full when paused without one.
    if (!recording) {
        (void)slot_.taskbar->SetProgressState(slot_.main, TBPF_NOPROGRESS);
    } else if (!done && !paused) {
        (void)slot_.taskbar->SetProgressState(slot_.main, TBPF_INDETERMINATE);
    } else {
        // Paused shows the bar in the paused colour: full for a recording
        // without a set end, whose share is unknown.
        const double shown = done ? std::clamp(*done, 0.0, 1.0) : 1.0;
        (void)slot_.taskbar->SetProgressState(slot_.main, paused ? TBPF_PAUSED : TBPF_NORMAL);
        (void)slot_.taskbar->SetProgressValue(slot_.main, static_cast<ULONGLONG>(shown * steps),
                                              steps);
    }
}

// The box is modal: its nested message loop can run other handlers before it returns.
void WinView::show_message(const std::string& text, const std::string& caption, MessageIcon icon) {
    ::MessageBoxW(slot_.main, to_wide(text).c_str(), to_wide(caption).c_str(),
                  MB_OK | icon_flag(icon));
}

bool WinView::ask_yes_no(const std::string& text, const std::string& caption) {
    return ::MessageBoxW(slot_.main, to_wide(text).c_str(), to_wide(caption).c_str(),
                         MB_YESNO | MB_ICONQUESTION) == IDYES;
}

std::optional<std::size_t> WinView::ask_choice(const std::string& text, const std::string& caption,
                                               const std::vector<std::string>& choices,
                                               const std::string& decline) {
    return win::show_choice_dialog(slot_.main, text, caption, choices, decline);
}

// Posted rather than sent, so the close runs only after the current handler has returned.
void WinView::post_close() {
    if (slot_.main != nullptr)
        ::PostMessageW(slot_.main, WM_CLOSE, 0, 0);
}

// Starts the dialog on the suggested name, cut to FILE_BUFFER_UNITS - 1 units; GetSaveFileNameW
// returns FALSE on cancel and on failure alike, and both give nullopt.
std::optional<std::filesystem::path> WinDialogs::save_as(const std::filesystem::path& suggested) {
    std::vector<wchar_t> buffer(FILE_BUFFER_UNITS, L'\0');
    const std::wstring name = suggested.wstring();
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), FILE_BUFFER_UNITS - 1),
                buffer.begin());
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = slot_.main;
    // Pairs of description and pattern, each NUL-terminated, with one more NUL ending the list.
    ofn.lpstrFilter = L"WAV Files (*.wav)\0*.wav\0\0";
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = FILE_BUFFER_UNITS;
    ofn.lpstrTitle = L"Save recording as";
    // The overwrite prompt then asks about the name that will really be used:
    // a typed "interview" is "interview.wav".
    ofn.lpstrDefExt = L"wav";
    // OFN_NOCHANGEDIR leaves the process's current directory as it was.
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_EXPLORER;
    if (!::GetSaveFileNameW(&ofn))
        return std::nullopt;
    return path_until_nul(buffer);
}

std::optional<std::filesystem::path> WinDialogs::open_wav() {
    std::vector<wchar_t> buffer(FILE_BUFFER_UNITS, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = slot_.main;
    // Unlike save_as, no default extension is set, and an All Files entry lets any file be chosen.
    ofn.lpstrFilter = L"WAV Files (*.wav)\0*.wav\0All Files (*.*)\0*.*\0\0";
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = FILE_BUFFER_UNITS;
    ofn.lpstrTitle = L"Select WAV file to normalize";
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!::GetOpenFileNameW(&ofn))
        return std::nullopt;
    return path_until_nul(buffer);
}

Result<std::optional<std::filesystem::path>> WinDialogs::pick_folder() {
    return win::pick_folder(slot_.main);
}

// Three outcomes: a path, an empty optional for a cancelled dialog, or an error for any failing
// step.
Result<std::optional<std::filesystem::path>> pick_folder(HWND owner) {
    // A thread already in the multithreaded apartment (the capture backend may
    // have put it there) keeps it; the picker works there too.
    ComInit com(COINIT_APARTMENTTHREADED);
    if (!com.succeeded() && com.result() != RPC_E_CHANGED_MODE) {
        return std::unexpected(
            picker_error("could not initialise the folder picker", com.result()));
    }
    Microsoft::WRL::ComPtr<IFileOpenDialog> dialog;
    HRESULT hr =
        ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&dialog));
    if (FAILED(hr))
        return std::unexpected(picker_error("could not create the folder picker", hr));
    FILEOPENDIALOGOPTIONS options = 0;
    hr = dialog->GetOptions(&options);
    // Each configuring call runs only while the ones before succeeded, so hr holds the first
    // failure reported below.
    if (SUCCEEDED(hr)) {
        hr =
            dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    }
    if (SUCCEEDED(hr))
        hr = dialog->SetTitle(L"Choose folder for stem files");
    if (FAILED(hr)) {
        return std::unexpected(picker_error("could not configure the folder picker", hr));
    }
    hr = dialog->Show(owner);
    // A cancelled dialog is not an error: it comes back as a value holding no path.
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED))
        return std::optional<std::filesystem::path>{};
    if (FAILED(hr))
        return std::unexpected(picker_error("the folder picker failed", hr));
    Microsoft::WRL::ComPtr<IShellItem> item;
    hr = dialog->GetResult(&item);
    if (FAILED(hr) || !item) {
        return std::unexpected(picker_error("could not read the chosen folder", hr));
    }
    CoTaskMemPtr<wchar_t> name;
    // SIGDN_FILESYSPATH fails for a folder with no file-system path, reported below with its
    // HRESULT.
    hr = item->GetDisplayName(SIGDN_FILESYSPATH, name.put());
    if (FAILED(hr) || !name) {
        return std::unexpected(picker_error("the chosen folder is not a file-system folder", hr));
    }
    return std::optional<std::filesystem::path>(std::filesystem::path(name.get()));
}

void WinSourceStarter::start_worker(const SourceSpec& spec, std::uint64_t index,
                                    std::shared_ptr<SampleBuffer> buffer, std::uint64_t recording) {
    launch_source_start(slot_.main, spec, index, std::move(buffer), recording);
}

void WinSourceStarter::post_report(std::unique_ptr<SourceStartReport> report) {
    (void)post_source_start_report(slot_.main, std::move(report));
}

void WinRecordingArmer::arm(const RecordOptions& options, std::uint64_t number,
                            std::shared_ptr<std::atomic<bool>> cancel) {
    launch_arming(slot_.main, options, number, std::move(cancel));
}

namespace {

// The backend is dereferenced, so slot.backend must be set; the worker is whatever take_worker
// holds, possibly null.
ControllerServices window_services(WindowSlot& slot, SourceStarter& starter,
                                   RecordingArmer& armer) {
    ControllerServices services{*slot.backend, slot.locations, starter};
    services.armer = &armer;
    services.worker = slot.take_worker.get();
    return services;
}

}  // namespace

// The members are built in declaration order, so view_, dialogs_, starter_ and armer_ exist before
// their references are handed to controller_, declared last.
WindowContext::WindowContext(WindowSlot& slot)
    : view_(slot),
      dialogs_(slot),
      starter_(slot),
      armer_(slot),
      controller_(slot.state, view_, dialogs_, window_services(slot, starter_, armer_)) {}

}  // namespace kestrune::win
