/*
 * Holds the main window's procedure and the code that builds, lays out and tears down its
 * controls. build_window creates the children from CONTROL_TABLE and the meters, registers global
 * shortcuts and tooltips, subclasses the device list, starts the timers and background workers,
 * and shows the first device list. Every handler works through the process-wide window slot: most
 * open a WindowContext on it and call the controller, and several then re-arm the deadline timer.
 * Worker threads report back with WM_APP_* messages whose wParam carries a heap object the handler
 * takes ownership of first.
 */
#include "main/main_window.hpp"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "backend_win/source_start_worker.hpp"
#include "common/wide.hpp"
#include "controller/commands.hpp"
#include "controller/shortcuts.hpp"
#include "controller/window_layout.hpp"
#include "main/arming_worker.hpp"
#include "main/device_list_window.hpp"
#include "main/global_shortcuts.hpp"
#include "main/level_meter_control.hpp"
#include "main/win_view.hpp"
#include "main/window_messages.hpp"
#include "main/window_slot.hpp"
#include "quality_presets.hpp"

namespace kestrune::win {
namespace {

// Vertical positions and heights either fixed or after the device list.
enum class Extent { Fixed, AfterList, ListHeight, ComboHeight };

// One child control in unscaled layout units; the rectangle is scaled at creation and on every
// lay_out, and the two extents say whether y and height follow the device list's room instead of
// the fixed numbers.
struct ControlSpec {
    const wchar_t* class_name;
    const wchar_t* text;  // nullptr: filled in at creation
    DWORD style;          // besides WS_CHILD | WS_VISIBLE
    int x, y, width, height;
    int id;
    std::optional<Control> role;
    Extent y_extent = Extent::Fixed;
    Extent height_extent = Extent::Fixed;
};

constexpr DWORD CHECKBOX = WS_TABSTOP | BS_AUTOCHECKBOX;
// Paths and device names may hold '&'; and a path has no spaces to wrap at.
constexpr DWORD STATUS_STYLE = SS_NOPREFIX | SS_EDITCONTROL | SS_NOTIFY;
// The no-microphone label's id, used only to tell it apart from IDC_MIC when the table is built.
constexpr int IDC_NO_MIC = 114;

// In creation order, which is also the tab order; a label comes just before
// the control its access key moves to. The microphone row is either the
// check box or the label, never both.
const ControlSpec CONTROL_TABLE[] = {
    {L"BUTTON", L"&Start Recording", WS_TABSTOP | BS_DEFPUSHBUTTON, 10, 10, 160, 26, IDC_START,
     Control::StartStop},
    {L"BUTTON", nullptr, WS_TABSTOP | WS_DISABLED, 180, 10, 90, 26, IDC_PAUSE, Control::Pause},
    {L"BUTTON", L"Mar&ker", WS_TABSTOP | WS_DISABLED, 280, 10, 90, 26, IDC_MARKER, Control::Marker},
    {L"STATIC", L"", SS_NOPREFIX, 380, 15, 210, 18, IDC_DURATION, Control::Duration},
    {L"STATIC", L"", SS_NOPREFIX, 10, 42, 580, 16, IDC_SHORTCUTS, Control::Shortcuts},
    {L"BUTTON", L"Record &microphone", CHECKBOX, 10, 66, 200, 20, IDC_MIC, Control::Mic},
    {L"STATIC", L"No microphone found", 0, 10, 69, 200, 16, IDC_NO_MIC, std::nullopt},
    {L"BUTTON", L"Record s&ystem audio", CHECKBOX, 10, 88, 200, 20, IDC_SYSTEM,
     Control::SystemAudio},
    // Pushed in while the check runs, so it reads as a running state.
    {L"BUTTON", L"&Check levels", CHECKBOX | BS_PUSHLIKE, 470, 66, 120, 26, IDC_CHECK_LEVELS,
     Control::CheckLevels},
    {L"STATIC", L"Levels show here while recording or checking.", 0, 10, 114, 580, 16,
     IDC_METER_HINT, std::nullopt},
    {L"BUTTON", L"Single &file", WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON, 10, 182, 145, 20,
     IDC_SINGLE, Control::Single},
    {L"BUTTON", L"Stems (si&lence)", BS_AUTORADIOBUTTON, 10, 218, 145, 20, IDC_STEMS_SILENCE,
     Control::StemsSilence},
    {L"BUTTON", L"Stems (&instructed)", BS_AUTORADIOBUTTON, 10, 254, 155, 20, IDC_STEMS_INSTRUCTED,
     Control::StemsInstructed},
    {L"STATIC", L"Mix all sources into one recording file.", 0, 165, 184, 425, 30, 0, std::nullopt},
    {L"STATIC",
     L"Record each source separately; insert silence while disabled so files stay aligned.", 0, 165,
     220, 425, 30, 0, std::nullopt},
    {L"STATIC", L"Record active segments separately and provide sample-accurate editor offsets.", 0,
     165, 256, 425, 30, 0, std::nullopt},
    {L"STATIC", L"&Quality:", 0, 10, 291, 55, 16, 0, std::nullopt},
    {L"COMBOBOX", L"", WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 68, 288, 522, 0, IDC_QUALITY,
     Control::Quality, Extent::Fixed, Extent::ComboHeight},
    {L"STATIC", L"Other &devices (click the box, double-click or Space to switch):", 0, 10, 316,
     580, 16, 0, std::nullopt},
    {L"LISTBOX", nullptr,
     WS_VSCROLL | WS_TABSTOP | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY | LBS_OWNERDRAWFIXED |
         LBS_HASSTRINGS,
     10, 334, 580, 4, IDC_DEVICES, Control::Devices, Extent::Fixed, Extent::ListHeight},
    {L"STATIC", L"&Output folder:", 0, 10, 346, 85, 18, 0, std::nullopt, Extent::AfterList},
    {L"EDIT", nullptr, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 100, 344, 490, 22, IDC_OUTPUT,
     Control::Output, Extent::AfterList},
    {L"BUTTON", L"Ask &where to save after recording", CHECKBOX, 10, 374, 360, 28, IDC_ASK_SAVE,
     Control::AskSave, Extent::AfterList},
    {L"BUTTON", L"&Repair incomplete recordings", WS_TABSTOP, 10, 406, 280, 26, IDC_REPAIR,
     Control::Repair, Extent::AfterList},
    {L"BUTTON", L"&Normalize WAV file...", WS_TABSTOP, 300, 406, 290, 26, IDC_NORMALIZE,
     Control::Normalize, Extent::AfterList},
    {L"STATIC", L"Ready.", STATUS_STYLE, 10, 440, 580, 68, IDC_STATUS, Control::Status,
     Extent::AfterList},
};

// No sizing border or maximise box, so the user cannot resize the window and only size_client sets
// its size.
constexpr DWORD MAIN_STYLE = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// The device list's own procedure, saved once when it is subclassed.
std::atomic<WNDPROC> previous_list_proc{nullptr};
// Set only after previous_list_proc is stored; until then device_list_proc falls back to
// DefWindowProcW.
std::atomic<bool> previous_list_proc_saved{false};

// The check box's square in a device row, in the list's client coordinates.
RECT device_box(const RECT& row) {
    // A square four pixels shorter than the row, but at least 6, set 2 pixels in: a 16-pixel row
    // gives a 12-pixel box starting at top + 2.
    const int side = std::max<int>(row.bottom - row.top - 4, 6);
    const int top = row.top + (row.bottom - row.top - side) / 2;
    return RECT{row.left + 2, top, row.left + 2 + side, top + side};
}

// False with no slot; otherwise the controller's answer, which decides whether Space is consumed.
bool toggle_selected_device() {
    if (!has_window_slot())
        return false;
    WindowContext context(window_slot());
    return context.controller().toggle_device_item();
}

LRESULT CALLBACK device_list_proc(HWND list, UINT message, WPARAM wparam, LPARAM lparam) {
    // Subclass procedure: Space and clicks that switch a device are handled here, and the rest
    // goes to the list's own procedure.
    WNDPROC previous = previous_list_proc_saved ? previous_list_proc.load() : nullptr;
    auto call_previous = [&] {
        if (previous != nullptr)
            return ::CallWindowProcW(previous, list, message, wparam, lparam);
        return ::DefWindowProcW(list, message, wparam, lparam);
    };
    switch (message) {
        case WM_KEYDOWN:
            // Space is consumed only when a row is selected and the toggle took effect; otherwise
            // the list sees the key as usual.
            if (wparam == VK_SPACE && ::SendMessageW(list, LB_GETCURSEL, 0, 0) >= 0 &&
                toggle_selected_device()) {
                return 0;
            }
            break;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            // The list selects the row first; the switch then works on it.
            const LRESULT result = call_previous();
            const POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
            const LRESULT hit = ::SendMessageW(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(at.x, at.y));
            // A non-zero high word means the point lies outside every item, as in the empty space
            // below the last row.
            if (HIWORD(hit) != 0)
                return result;  // below the last row
            RECT row{};
            if (::SendMessageW(list, LB_GETITEMRECT, LOWORD(hit), reinterpret_cast<LPARAM>(&row)) ==
                LB_ERR) {
                return result;
            }
            const RECT box = device_box(row);
            // A double-click switches wherever it lands; its first click has
            // already switched when it was on the box, so this is the second.
            if (message == WM_LBUTTONDBLCLK || ::PtInRect(&box, at)) {
                ::SendMessageW(list, LB_SETCURSEL, LOWORD(hit), 0);
                (void)toggle_selected_device();
            }
            return result;
        }
        default:
            break;
    }
    return call_previous();
}

// Owner-draws one device row: a flat check box whose state comes from device_on, then the row's
// text after a gap of half a box.
void draw_device_item(const DRAWITEMSTRUCT& item) {
    // An itemID of -1 means an empty list; there is no row to paint.
    if (item.itemID == static_cast<UINT>(-1))
        return;
    const WindowSlot& slot = window_slot();
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    HDC dc = item.hDC;
    ::FillRect(dc, &item.rcItem, ::GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    // A row with no entry in device_on is drawn unchecked.
    const bool on = item.itemID < slot.state.device_on.size() && slot.state.device_on[item.itemID];
    RECT box = device_box(item.rcItem);
    ::DrawFrameControl(dc, &box, DFC_BUTTON,
                       DFCS_BUTTONCHECK | DFCS_FLAT | (on ? DFCS_CHECKED : 0));
    const auto length = ::SendMessageW(item.hwndItem, LB_GETTEXTLEN, item.itemID, 0);
    if (length > 0) {
        // One extra character for the terminator that LB_GETTEXT writes, trimmed off below.
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        ::SendMessageW(item.hwndItem, LB_GETTEXT, item.itemID,
                       reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<std::size_t>(length));
        RECT where = item.rcItem;
        where.left = box.right + (box.right - box.left) / 2;
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, ::GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        ::DrawTextW(dc, text.c_str(), -1, &where,
                    DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
    if ((item.itemState & ODS_FOCUS) != 0)
        ::DrawFocusRect(dc, &item.rcItem);
}

// Maps each shortcut command to the button its tooltip belongs to; StartStop falls through to the
// final return, so the switch needs no default.
Control button_of(WindowCommand command) {
    switch (command) {
        case WindowCommand::Pause:
            return Control::Pause;
        case WindowCommand::Marker:
            return Control::Marker;
        case WindowCommand::StartStop:
            break;
    }
    return Control::StartStop;
}

// The focused control when it is one of ours and can take the focus.
bool can_take_focus(HWND window, HWND control) {
    return control != nullptr && ::IsWindow(control) && ::IsChild(window, control) &&
           ::IsWindowVisible(control) && ::IsWindowEnabled(control);
}

// Returns focus to the control last focused if it still can take it, for instance unless it was
// disabled meanwhile; otherwise to Start.
void focus_last_or_start(HWND window, const WindowSlot& slot) {
    HWND target = can_take_focus(window, slot.last_focus) ? slot.last_focus
                                                          : slot.control(Control::StartStop);
    if (target != nullptr)
        ::SetFocus(target);
}

// GetDpiForWindow gives 0 on failure; then the window DC's horizontal DPI is used, or 96 when no
// DC is available.
UINT window_dpi(HWND window) {
    const UINT dpi = ::GetDpiForWindow(window);
    if (dpi != 0)
        return dpi;
    UINT caps = 96;
    if (HDC dc = ::GetDC(window)) {
        caps = static_cast<UINT>(::GetDeviceCaps(dc, LOGPIXELSX));
        ::ReleaseDC(window, dc);
    }
    return caps;
}

// Width and height are scaled separately from x and y, and right and bottom are built from them.
RECT scaled(const LayoutRect& r, float scale) {
    const int x = scale_length(r.x, scale);
    const int y = scale_length(r.y, scale);
    return RECT{x, y, x + scale_length(r.width, scale), y + scale_length(r.height, scale)};
}

// room is the device list's extra height: AfterList controls move down by it, the list becomes
// room + 4 tall, and the combo's dropped height fits each preset at 18 units plus 22, so 5 presets
// give 112.
LayoutRect table_rect(const ControlSpec& spec, int room, std::size_t presets) {
    LayoutRect r{spec.x, spec.y, spec.width, spec.height};
    if (spec.y_extent == Extent::AfterList)
        r.y += room;
    if (spec.height_extent == Extent::ListHeight)
        r.height = room + 4;
    if (spec.height_extent == Extent::ComboHeight)
        r.height = 18 * static_cast<int>(presets) + 22;
    return r;
}

// Makes the GUI font at the slot's scale; returns the font it replaces, which
// the controls still hold until they are given the new one.
[[nodiscard]] UniqueGdiObject make_font(WindowSlot& slot) {
    // The stock font stands unless a scaled copy of it can be described and created.
    HFONT stock = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    UniqueGdiObject replaced = std::move(slot.owned_font);
    slot.font = stock;
    LOGFONTW description{};
    if (stock != nullptr && ::GetObjectW(stock, sizeof description, &description) != 0) {
        // An lfHeight of 0 asks for the default size and has nothing to scale, so it stays 0.
        if (description.lfHeight != 0)
            description.lfHeight = scale_length(description.lfHeight, slot.scale);
        if (HFONT made = ::CreateFontIndirectW(&description)) {
            slot.owned_font.reset(made);
            slot.font = made;
        }
    }
    return replaced;
}

}  // namespace

// Positions each meter for count sources from meter_cell in unscaled units; a meter meter_cell
// gives no cell keeps its old place. The count is saved so lay_out can repeat the placement at a
// new scale.
void place_meters(WindowSlot& slot, std::size_t count) {
    for (std::size_t i = 0; i < slot.meters.size(); ++i) {
        HWND meter = slot.meters[i];
        if (meter == nullptr)
            continue;
        const auto cell = meter_cell(i, count);
        if (!cell)
            continue;
        const RECT r = scaled(*cell, slot.scale);
        ::SetWindowPos(meter, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
    }
    slot.meters_laid_out = count;
}

namespace {

// Sizes the window and every control for the slot's scale; the font too.
void lay_out(HWND window, WindowSlot& slot) {
    const int room = device_list_room(slot.layout_device_count);
    const std::size_t presets = quality_presets().size();
    // Held until the end of this function, after every child and the tooltip have been sent the
    // new font.
    const UniqueGdiObject replaced_font = make_font(slot);
    // Indices match CONTROL_TABLE; a skipped microphone row holds null and is passed over.
    for (std::size_t i = 0; i < slot.table_controls.size() && i < std::size(CONTROL_TABLE); ++i) {
        HWND control = slot.table_controls[i];
        if (control == nullptr)
            continue;
        const RECT r = scaled(table_rect(CONTROL_TABLE[i], room, presets), slot.scale);
        ::SetWindowPos(control, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Repeats the last placement at the new scale rather than choosing a new count.
    place_meters(slot, slot.meters_laid_out);
    ::EnumChildWindows(
        window,
        [](HWND child, LPARAM font) -> BOOL {
            ::SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(font), TRUE);
            // TRUE keeps the enumeration going, so every child window, meters included, gets the
            // font and a redraw.
            return TRUE;
        },
        reinterpret_cast<LPARAM>(slot.font));
    // A fixed-height owner-drawn list asks WM_MEASUREITEM only at creation, so a new scale sets
    // the row height here, with the same 16 units.
    if (HWND list = slot.control(Control::Devices)) {
        ::SendMessageW(list, LB_SETITEMHEIGHT, 0, scale_length(16, slot.scale));
        ::InvalidateRect(list, nullptr, TRUE);
    }
    // The tooltip is a popup owned by the window, not a child, so the enumeration above does not
    // reach it.
    if (slot.tooltip != nullptr) {
        ::SendMessageW(slot.tooltip, WM_SETFONT, reinterpret_cast<WPARAM>(slot.font), TRUE);
        ::SendMessageW(slot.tooltip, TTM_SETMAXTIPWIDTH, 0, scale_length(CLIENT_WIDTH, slot.scale));
    }
}

// Gives the window the client size of the slot's layout. The frame is
// estimated for the DPI first, then corrected by what the system made of it.
void size_client(HWND window, const WindowSlot& slot, const RECT* suggested) {
    const int width = scale_length(CLIENT_WIDTH, slot.scale);
    const int height =
        scale_length(CLIENT_BASE_HEIGHT + device_list_room(slot.layout_device_count), slot.scale);
    RECT rect{0, 0, width, height};
    // If the per-DPI estimate fails, the system-DPI estimate stands in.
    if (!::AdjustWindowRectExForDpi(&rect, MAIN_STYLE, FALSE, 0, slot.dpi))
        ::AdjustWindowRect(&rect, MAIN_STYLE, FALSE);
    // With a suggested rectangle from WM_DPICHANGED the window moves there; otherwise it keeps its
    // position.
    const UINT move = suggested != nullptr ? 0 : SWP_NOMOVE;
    const int x = suggested != nullptr ? suggested->left : 0;
    const int y = suggested != nullptr ? suggested->top : 0;
    ::SetWindowPos(window, nullptr, x, y, rect.right - rect.left, rect.bottom - rect.top,
                   SWP_NOZORDER | SWP_NOACTIVATE | move);
    RECT client{};
    RECT outer{};
    if (!::GetClientRect(window, &client) || !::GetWindowRect(window, &outer))
        return;
    // If 600 was wanted but the client came out 596 wide in a 616-wide window, the second call
    // asks for 620.
    if (client.right != width || client.bottom != height) {
        ::SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left + width - client.right,
                       outer.bottom - outer.top + height - client.bottom,
                       SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
    }
}

// Passes the screen size, the DPI as a factor of 96 (144 gives 1.5) and the device count to
// layout_scale.
float scale_for(const WindowSlot& slot) {
    return layout_scale(::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN),
                        static_cast<float>(slot.dpi) / 96.0f, slot.layout_device_count);
}

void add_tool(const WindowSlot& slot, HWND control, wchar_t* text) {
    if (slot.tooltip == nullptr || control == nullptr)
        return;
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // TTF_IDISHWND makes uId the control's handle, and TTF_SUBCLASS lets the tooltip watch that
    // control's mouse messages itself.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = slot.main;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = text;  // copied by the tooltip, unless it is the callback
    ::SendMessageW(slot.tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

// The status's whole text, and each shortcut on its button. A disabled
// button gets no mouse input, so Pause and Marker show theirs only while
// recording; the line under the buttons names them always.
void add_tooltips(HWND window, WindowSlot& slot, const std::vector<WindowCommand>& held) {
    // Owned by the main window, so it is destroyed along with it.
    slot.tooltip = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                     WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window, nullptr,
                                     ::GetModuleHandleW(nullptr), nullptr);
    // The status text is asked for only when the tip shows, through TTN_GETDISPINFOW in
    // main_window_proc, so it matches the current status.
    add_tool(slot, slot.control(Control::Status), LPSTR_TEXTCALLBACKW);
    for (const Shortcut& shortcut : SHORTCUTS) {
        // A shortcut another program holds gets a tip that says so, from the list
        // register_shortcuts returned.
        const bool is_held = std::find(held.begin(), held.end(), shortcut.command) != held.end();
        std::wstring tip = to_wide(shortcut_tip(shortcut, is_held));
        add_tool(slot, slot.control(button_of(shortcut.command)), tip.data());
    }
}

void build_window(HWND window) {
    WindowSlot& slot = window_slot();
    slot.main = window;
    const WindowConfig& initial = slot.state.initial;

    // Once, for the layout and the list; later lists come from the worker.
    const DeviceList devices = enumerate_devices(*slot.backend);
    // Render and input devices each take a row; the list's room, the layout count and the scale
    // all follow from their sum.
    const std::size_t items = devices.renders.size() + devices.inputs.size();
    const int room = device_list_room(items);
    slot.layout_device_count = items;
    slot.dpi = window_dpi(window);
    slot.scale = scale_for(slot);
    const float scale = slot.scale;

    // Whether a default input exists decides which of the two microphone rows is created.
    const bool has_mic = slot.backend->default_input_name().has_value();
    const auto presets = quality_presets();
    const std::wstring output_text = to_wide(initial.output_folder);
    const std::wstring pause_text = to_wide(PAUSE_TEXT);
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // Every role starts null, so a control that is never created reads as absent through
    // slot.control.
    slot.controls.fill(nullptr);
    slot.table_controls.assign(std::size(CONTROL_TABLE), nullptr);
    for (std::size_t i = 0; i < std::size(CONTROL_TABLE); ++i) {
        const ControlSpec& spec = CONTROL_TABLE[i];
        // Exactly one of IDC_MIC and IDC_NO_MIC is skipped, and its table entry stays null.
        if (spec.id == IDC_MIC && !has_mic)
            continue;
        if (spec.id == IDC_NO_MIC && has_mic)
            continue;
        const RECT r = scaled(table_rect(spec, room, presets.size()), scale);
        const wchar_t* text = spec.text;
        // The output folder comes from the saved configuration and Pause's label from PAUSE_TEXT,
        // both filled in here rather than in the table.
        if (spec.id == IDC_OUTPUT)
            text = output_text.c_str();
        if (spec.id == IDC_PAUSE)
            text = pause_text.c_str();
        // Only the device list gets a sunken edge.
        const DWORD ex_style = spec.id == IDC_DEVICES ? WS_EX_CLIENTEDGE : 0;
        HWND control = ::CreateWindowExW(
            ex_style, spec.class_name, text, WS_CHILD | WS_VISIBLE | spec.style, r.left, r.top,
            r.right - r.left, r.bottom - r.top, window,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec.id)), instance, nullptr);
        slot.table_controls[i] = control;
        if (spec.role)
            slot.controls[static_cast<std::size_t>(*spec.role)] = control;
    }
    // After the table, so that they are last in the tab order (they take no focus).
    for (HWND& meter : slot.meters) {
        // Created without WS_VISIBLE and at zero size, so a meter shows nothing until it is placed
        // and made visible.
        meter = ::CreateWindowExW(0, LEVEL_METER_CLASS, L"", WS_CHILD, 0, 0, 0, 0, window, nullptr,
                                  instance, nullptr);
    }
    // Before the tooltips, which tell whether each shortcut is ours.
    ShortcutRegistration shortcuts = register_shortcuts(window);
    // The registrations move into the slot and stay active until WM_DESTROY clears them.
    slot.shortcuts = std::move(shortcuts.registered);
    add_tooltips(window, slot, shortcuts.held);

    // Presets are added in quality_presets order, so a combo index and a preset index match.
    if (HWND combo = slot.control(Control::Quality)) {
        for (const auto& preset : presets) {
            const std::wstring label = to_wide(preset.label);
            ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(label.c_str()));
        }
        ::SendMessageW(combo, CB_SETCURSEL, quality_index_for(initial.format), 0);
    }

    // Applies the scaled font to every control, sets the device list's row height and places the
    // controls again at the same scale.
    lay_out(window, slot);

    auto check = [&](Control c) {
        if (HWND h = slot.control(c))
            ::SendMessageW(h, BM_SETCHECK, BST_CHECKED, 0);
    };
    // BM_SETCHECK sends no BN_CLICKED, so restoring the saved states does not reach
    // handle_command.
    if (initial.mic)
        check(Control::Mic);
    if (initial.loopback)
        check(Control::SystemAudio);
    switch (initial.mode) {
        case RecordingMode::SingleFile:
            check(Control::Single);
            break;
        case RecordingMode::StemsSilence:
            check(Control::StemsSilence);
            break;
        case RecordingMode::StemsInstructed:
            check(Control::StemsInstructed);
            break;
    }

    if (HWND list = slot.control(Control::Devices)) {
        const auto previous = reinterpret_cast<WNDPROC>(
            ::SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&device_list_proc)));
        previous_list_proc = previous;
        previous_list_proc_saved = true;
    }

    // After lay_out, so the client size uses the same scale; the window keeps its default
    // position.
    size_client(window, slot, nullptr);

    ::SetTimer(window, IDT_TICK, 1000, nullptr);
    ::SetTimer(window, IDT_METERS, METER_INTERVAL_MS, nullptr);

    {
        // The first list goes straight to the controller; later ones arrive in WM_APP_DEVICE_LIST.
        WindowContext context(slot);
        context.controller().show_device_list(devices);
        context.controller().show_shortcuts(shortcuts.held);
    }
    slot.device_lister = make_device_list_worker(window);
    launch_device_warm_up(window);
    slot.device_watch = std::make_unique<DeviceWatcher>(window, WM_APP_REFRESH_DEVICES);
    slot.take_worker = std::make_unique<WinTakeWorker>(window);
    slot.stop_watch = std::make_unique<StopRequestWatch>(window, WM_APP_STOP_REQUEST);
}

// The session ends once this returns: the take is saved here, whatever the
// time it takes, while the block reason tells the user why Windows waits.
void save_before_session_ends(HWND window) {
    WindowSlot& slot = window_slot();
    {
        WindowContext context(slot);
        context.controller().save_and_close();
    }
    // Each wait yields the take's next finished step, which the controller handles before the loop
    // checks again whether the take is still open.
    while (slot.state.take_open && slot.take_worker) {
        std::unique_ptr<FinishingTake> take = slot.take_worker->wait();
        if (!take)
            break;  // a question of ours is open: its answer finishes the take
        WindowContext context(slot);
        context.controller().on_take_step_done(std::move(take));
    }
    // The reason made in WM_QUERYENDSESSION is withdrawn only after saving, so the system shows it
    // for the whole wait.
    if (slot.blocking_shutdown) {
        ::ShutdownBlockReasonDestroy(window);
        slot.blocking_shutdown = false;
    }
}

void on_dpi_changed(HWND window, UINT dpi, const RECT* suggested) {
    WindowSlot& slot = window_slot();
    // A DPI of 0 counts as 96.
    slot.dpi = dpi != 0 ? dpi : 96;
    slot.scale = scale_for(slot);
    // Controls are placed at the new scale first; size_client then fits the window around them at
    // the system's suggested rectangle.
    lay_out(window, slot);
    size_client(window, slot, suggested);
    ::InvalidateRect(window, nullptr, TRUE);
}

// The theme's own text colours, so that high-contrast themes stay readable.
LRESULT color_reply(WPARAM wparam, int text, int background, bool transparent) {
    HDC dc = reinterpret_cast<HDC>(wparam);
    ::SetTextColor(dc, ::GetSysColor(text));
    if (transparent) {
        ::SetBkMode(dc, TRANSPARENT);
    } else {
        ::SetBkColor(dc, ::GetSysColor(background));
    }
    // A GetSysColorBrush brush belongs to the system and is not deleted; transparent static text
    // lets the face colour behind it show.
    return reinterpret_cast<LRESULT>(::GetSysColorBrush(background));
}

void handle_command(HWND window, WORD id) {
    WindowSlot& slot = window_slot();
    {
        WindowContext context(slot);
        switch (id) {
            case IDOK:  // Enter, from the dialog navigation
            case IDC_START:
                context.controller().toggle_recording();
                break;
            case IDC_PAUSE:
                context.controller().toggle_pause();
                break;
            case IDC_MARKER:
                context.controller().add_marker();
                break;
            case IDC_MIC:
                // An auto check box has already toggled when BN_CLICKED arrives, so its new state
                // is read back.
                context.controller().set_source_enabled(SourceSpec::default_microphone(),
                                                        context.view().is_checked(Control::Mic));
                break;
            case IDC_SYSTEM:
                context.controller().set_source_enabled(
                    SourceSpec::system_audio(), context.view().is_checked(Control::SystemAudio));
                break;
            case IDC_CHECK_LEVELS:
                context.controller().toggle_level_check();
                break;
            case IDC_REPAIR:
                run_repair_command(context.view());
                break;
            case IDC_NORMALIZE:
                run_normalize_command(context.view(), context.dialogs());
                break;
            default:
                // Ids not handled here return before the deadline timer is touched.
                return;
        }
    }
    // A pause holds a timed recording's end back; a resume sets it again.
    arm_deadline_timer(window);
}

void handle_shortcut(HWND window, WPARAM id) {
    const std::optional<WindowCommand> command = shortcut_command(id);
    // Ids not in SHORTCUTS, such as the system's, are ignored.
    if (!command || !has_window_slot())
        return;
    {
        WindowContext context(window_slot());
        // Our own message box or dialog disables the window while it is open.
        context.controller().on_shortcut(*command, ::IsWindowEnabled(window) == FALSE);
    }
    arm_deadline_timer(window);
}

}  // namespace

LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CREATE:
            build_window(window);
            return 0;
        case WM_DESTROY:
            // The hot keys are unregistered here while the window handle is still valid;
            // take_worker and the rest of the slot are left as they are.
            if (has_window_slot()) {
                WindowSlot& slot = window_slot();
                slot.font = nullptr;
                slot.owned_font.reset();
                slot.device_watch.reset();
                slot.device_lister.reset();
                slot.stop_watch.reset();
                slot.shortcuts.clear();
                slot.taskbar.Reset();
                slot.taskbar_com.reset();
            }
            ::PostQuitMessage(0);
            return 0;
        case WM_ACTIVATE:
            // Focus lives in the controls, so it is kept when the window goes
            // inactive (Alt+Tab, a message box) and given back on return.
            if (!has_window_slot())
                return 0;
            if (LOWORD(wparam) == WA_INACTIVE) {
                HWND focused = ::GetFocus();
                if (focused != nullptr && ::IsChild(window, focused))
                    window_slot().last_focus = focused;
            } else if (HIWORD(wparam) == 0) {  // not while minimised
                focus_last_or_start(window, window_slot());
            }
            return 0;
        case WM_SETFOCUS:
            if (has_window_slot())
                focus_last_or_start(window, window_slot());
            return 0;
        case DM_GETDEFID:
            // Reports Start as the default push button to dialog navigation.
            return MAKELRESULT(IDC_START, DC_HASDEFID);
        case WM_MEASUREITEM: {
            auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lparam);
            if (measure != nullptr && measure->CtlID == IDC_DEVICES) {
                // 16 units at the slot's scale, or an unscaled 16 before a slot exists.
                const float scale = has_window_slot() ? window_slot().scale : 1.0f;
                measure->itemHeight = static_cast<UINT>(scale_length(16, scale));
                return TRUE;
            }
            break;
        }
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
            if (item != nullptr && item->CtlID == IDC_DEVICES && has_window_slot()) {
                draw_device_item(*item);
                return TRUE;
            }
            break;
        }
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<NMHDR*>(lparam);
            // The status's tip text is read afresh each time and kept in the slot, since the
            // tooltip uses lpszText after this handler returns.
            if (header != nullptr && header->code == TTN_GETDISPINFOW && has_window_slot() &&
                header->idFrom ==
                    reinterpret_cast<UINT_PTR>(window_slot().control(Control::Status))) {
                WindowSlot& slot = window_slot();
                HWND status = slot.control(Control::Status);
                const int n = status != nullptr ? ::GetWindowTextLengthW(status) : 0;
                // One extra character for GetWindowTextW's terminator, trimmed afterwards; an
                // empty status gives an empty tip.
                slot.status_tip.assign(static_cast<std::size_t>(n) + 1, L'\0');
                if (n > 0)
                    ::GetWindowTextW(status, slot.status_tip.data(), n + 1);
                slot.status_tip.resize(static_cast<std::size_t>(n));
                reinterpret_cast<NMTTDISPINFOW*>(lparam)->lpszText = slot.status_tip.data();
                return 0;
            }
            break;
        }
        case WM_DPICHANGED:
            if (has_window_slot()) {
                // The low word of wParam is the new DPI and lParam the suggested window rectangle.
                on_dpi_changed(window, LOWORD(wparam), reinterpret_cast<const RECT*>(lparam));
            }
            return 0;
        case WM_CLOSE:
            if (has_window_slot()) {
                WindowContext context(window_slot());
                // The window stays, its timers showing the progress, until
                // the take is saved; the controller closes it then.
                if (!context.controller().may_close())
                    return 0;
            }
            ::KillTimer(window, IDT_TICK);
            ::KillTimer(window, IDT_METERS);
            ::DestroyWindow(window);
            return 0;
        case WM_COMMAND:
            // Code 0 is also a menu item's or a notifying static's click; ids handle_command does
            // not know fall to its default.
            if (HIWORD(wparam) == BN_CLICKED)
                handle_command(window, LOWORD(wparam));
            return 0;
        case WM_HOTKEY:
            handle_shortcut(window, wparam);
            return 0;
        case WM_TIMER:
            // The deadline timer is one-shot: killed on arrival and set again only while recording
            // continues.
            if (wparam == IDT_DEADLINE)
                ::KillTimer(window, IDT_DEADLINE);
            if (wparam == IDT_TICK || wparam == IDT_DEADLINE) {
                {
                    WindowContext context(window_slot());
                    context.controller().on_tick();
                }
                // A timer that came a little early waits for the rest.
                if (wparam == IDT_DEADLINE && has_window_slot() && window_slot().state.recording)
                    arm_deadline_timer(window);
            } else if (wparam == IDT_METERS) {
                WindowContext context(window_slot());
                context.controller().on_meter_tick();
            }
            return 0;
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
            return color_reply(wparam, COLOR_WINDOWTEXT, COLOR_WINDOW, false);
        case WM_CTLCOLORBTN:
            return color_reply(wparam, COLOR_BTNTEXT, COLOR_BTNFACE, false);
        case WM_CTLCOLORSTATIC:
            return color_reply(wparam, COLOR_BTNTEXT, COLOR_BTNFACE, true);
        case WM_APP_REFRESH_DEVICES:
            // Each notification posts one; the worker makes one enumeration
            // of a burst, and the window never waits for it.
            if (has_window_slot() && window_slot().device_lister)
                window_slot().device_lister->notify();
            return 0;
        case WM_APP_DEVICE_LIST: {
            // Taken first, so the list is freed when this case ends.
            const std::unique_ptr<DeviceList> list = take_device_list(wparam);
            WindowContext context(window_slot());
            context.controller().show_device_list(*list);
            return 0;
        }
        case WM_APP_TAKE_DONE: {
            // Taken before the slot check, so the take has an owner even when there is no slot to
            // give it to.
            auto take = take_finished_take(wparam);
            if (!has_window_slot())
                return 0;
            WindowContext context(window_slot());
            context.controller().on_take_step_done(std::move(take));
            return 0;
        }
        case WM_APP_STOP_REQUEST:
            if (has_window_slot()) {
                WindowContext context(window_slot());
                context.controller().save_and_close();
            }
            return 0;
        case WM_QUERYENDSESSION:
            // A recording, an arming or an open take blocks shutdown with a reason, yet TRUE is
            // returned, so the session may still end and WM_ENDSESSION does the saving.
            if (has_window_slot() && (window_slot().state.recording || window_slot().state.arming ||
                                      window_slot().state.take_open)) {
                window_slot().blocking_shutdown =
                    ::ShutdownBlockReasonCreate(window, L"Saving the recording") != FALSE;
            }
            return TRUE;
        case WM_ENDSESSION:
            if (has_window_slot()) {
                // FALSE means the session is not ending after all, so only the block reason is
                // withdrawn.
                if (wparam != FALSE) {
                    save_before_session_ends(window);
                } else if (window_slot().blocking_shutdown) {
                    ::ShutdownBlockReasonDestroy(window);
                    window_slot().blocking_shutdown = false;
                }
            }
            return 0;
        case WM_APP_SOURCE_RESULT: {
            // Taken first, so it is freed whatever happens below.
            auto report = take_source_start_report(wparam);
            WindowContext context(window_slot());
            context.controller().on_source_report(std::move(report));
            return 0;
        }
        case WM_APP_ARMED: {
            // Taken first, so that a recording nobody wants is discarded.
            auto report = take_arm_report(wparam);
            {
                WindowContext context(window_slot());
                context.controller().on_armed(report->number, std::move(report->started));
            }
            // A timed recording's end counts from its time zero, set only now.
            arm_deadline_timer(window);
            return 0;
        }
        default:
            break;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// Sets IDT_DEADLINE for the time left, rounded up to whole milliseconds and clamped between
// USER_TIMER_MINIMUM and 0x7FFFFFFF: 1500.2 ms left gives 1501, and a past deadline fires as soon
// as the system allows. With no deadline the timer is killed.
void arm_deadline_timer(HWND window) {
    if (!has_window_slot() || !window_slot().state.deadline) {
        ::KillTimer(window, IDT_DEADLINE);
        return;
    }
    const auto left = *window_slot().state.deadline - std::chrono::steady_clock::now();
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // Setting the same timer id again replaces any pending one.
    const auto due = static_cast<UINT>(std::clamp<long long>(ms, USER_TIMER_MINIMUM, 0x7FFFFFFF));
    ::SetTimer(window, IDT_DEADLINE, due, nullptr);
}

// Registers the main class, loads the common controls the tooltip needs, then registers the meter
// class; unlike the meter's, a second registration of the main class fails.
Result<void> register_main_window_class(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &main_window_proc;
    wc.hInstance = instance;
    wc.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    wc.hIconSm = ::LoadIconW(nullptr, IDI_APPLICATION);
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // The system-colour form of a class background, COLOR_BTNFACE + 1.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = MAIN_WINDOW_CLASS;
    if (::RegisterClassExW(&wc) == 0) {
        return fail(ErrorKind::Other, "Failed to register window class");
    }
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    return register_level_meter_class(instance);
}

Result<HWND> create_main_window(HINSTANCE instance) {
    HWND window = ::CreateWindowExW(0, MAIN_WINDOW_CLASS, L"Kestrune", MAIN_STYLE, CW_USEDEFAULT,
                                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                    instance, nullptr);
    if (window == nullptr)
        return fail(ErrorKind::Other, "Failed to create window");
    // Also set in build_window, which has already run during this CreateWindowExW call's
    // WM_CREATE.
    window_slot().main = window;
    return window;
}

}  // namespace kestrune::win
