/*
 * Defines a custom window class that draws one source's meter reading and skips repaints that
 * would change no pixel. Each meter owns a MeterData from WM_NCCREATE to WM_NCDESTROY, reached
 * through GWLP_USERDATA. METER_SET_READING copies a reading in; paint lays out name, bar, dB and
 * loudness columns in a memory bitmap and blits it; the METER_GET_* messages report the stored
 * reading in fixed-point units. The scale rectangle that paint saves is what looks_same compares
 * against, so before the first paint any changed reading repaints.
 */
#include "main/level_meter_control.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "common/unique_handle.hpp"
#include "common/wide.hpp"
#include "loudness/loudness_text.hpp"

namespace kestrune::win {
namespace {

struct MeterData {
    // The reading last set, used by both paint and the getters.
    MeterReading reading;
    HFONT font = nullptr;  // the parent's, not owned
    // Where the last paint drew the scale; empty before the first.
    RECT scale{};
};

// Lets UniqueHandle free a DC made by CreateCompatibleDC with DeleteDC.
struct MemoryDcTraits {
    using Handle = HDC;
    static Handle invalid() { return nullptr; }
    static void close(Handle h) { ::DeleteDC(h); }
};
using UniqueMemoryDc = UniqueHandle<MemoryDcTraits>;

// Null before WM_NCCREATE stores the data and after WM_NCDESTROY clears it; the handlers below
// test for that.
MeterData* data_of(HWND meter) {
    return reinterpret_cast<MeterData*>(::GetWindowLongPtrW(meter, GWLP_USERDATA));
}

// Rounds to the nearest hundredth: -6.02 dB becomes -602, the unit of METER_GET_LEVEL and
// METER_GET_HOLD.
LRESULT hundredths(float db) {
    return static_cast<LRESULT>(std::lround(static_cast<double>(db) * 100.0));
}

// Linear from METER_FLOOR_DB at bar.left to 0 dB at bar.right: a level of half the floor lands in
// the middle, and levels under the floor fall left of bar.left, which the level fill then skips.
int bar_x(const RECT& bar, float db) {
    const float fraction = (db - METER_FLOOR_DB) / -METER_FLOOR_DB;
    return bar.left +
           static_cast<int>(std::lround(fraction * static_cast<float>(bar.right - bar.left)));
}

// Whether b would paint the same pixels as a on the scale last painted: a
// steady or silent source then costs no repaint at every meter tick.
bool looks_same(const MeterData& data, const MeterReading& a, const MeterReading& b) {
    const RECT& scale = data.scale;
    if (scale.right <= scale.left)
        return false;
    auto shown_db = [](const MeterReading& r) {
        // Every reading that shows no dB figure collapses to one value, so two such readings never
        // count as different here.
        return r.lost || r.level_db <= METER_FLOOR_DB ? LONG_MIN : std::lround(r.level_db);
    };
    auto hold_x = [&](const MeterReading& r) {
        // Uses the same clamp as paint, so a hold that moves only beyond the right end counts as
        // unchanged.
        return r.hold_db > METER_FLOOR_DB
                   ? std::min(bar_x(scale, r.hold_db), static_cast<int>(scale.right) - 2)
                   : INT_MIN;
    };
    auto shown_lufs = [](const MeterReading& r) {
        return r.lufs ? std::optional<std::string>(lufs_text(*r.lufs)) : std::nullopt;
    };
    // Bar ends are compared in pixels, so a level change smaller than one pixel passes as the
    // same.
    return a.label == b.label && a.lost == b.lost && a.clipped == b.clipped &&
           shown_lufs(a) == shown_lufs(b) && bar_x(scale, a.level_db) == bar_x(scale, b.level_db) &&
           hold_x(a) == hold_x(b) && shown_db(a) == shown_db(b);
}

void fill(HDC dc, RECT r, int colour) {
    ::FillRect(dc, &r, ::GetSysColorBrush(colour));
}

// Drawing goes into a memory bitmap that is copied in one BitBlt; together with WM_ERASEBKGND
// returning 1, the screen never shows a half-drawn meter.
void paint(HWND meter, HDC target, MeterData& data) {
    RECT client{};
    ::GetClientRect(meter, &client);
    const int width = client.right;
    const int height = client.bottom;
    // A zero-sized meter paints nothing, and a failed DC or bitmap skips the frame.
    if (width <= 0 || height <= 0)
        return;
    UniqueMemoryDc dc(::CreateCompatibleDC(target));
    UniqueGdiObject bitmap(::CreateCompatibleBitmap(target, width, height));
    if (!dc || !bitmap)
        return;
    const HGDIOBJ old_bitmap = ::SelectObject(dc.get(), bitmap.get());
    // The parent's font is selected only when one was given; otherwise the DC's default measures
    // and draws, and old_font stays null so nothing is restored.
    const HGDIOBJ old_font = data.font != nullptr ? ::SelectObject(dc.get(), data.font) : nullptr;
    ::SetBkMode(dc.get(), TRANSPARENT);
    fill(dc.get(), client, COLOR_BTNFACE);

    const MeterReading& r = data.reading;
    // Name | bar | level | loudness: the name takes a third, the figures a
    // fixed room each, kept while the loudness is blank so the bar holds still.
    SIZE value_size{};
    ::GetTextExtentPoint32W(dc.get(), L"-60 dB", 6, &value_size);
    // Each figure column is as wide as the widest text it shows plus half the height as a gap.
    const int value_width = value_size.cx + height / 2;
    SIZE lufs_size{};
    ::GetTextExtentPoint32W(dc.get(), L"-70.0 LUFS", 10, &lufs_size);
    const int lufs_width = lufs_size.cx + height / 2;
    RECT name{0, 0, width / 3, height};
    // The bar gets what remains between the name's third and the two fixed columns; on a narrow
    // meter that can be empty or inverted.
    RECT bar{name.right + height / 4, 1, width - value_width - lufs_width, height - 1};
    RECT value{bar.right, 0, bar.right + value_width, height};
    RECT loudness{value.right, 0, width, height};

    const std::wstring label = to_wide(r.label);
    ::SetTextColor(dc.get(), ::GetSysColor(COLOR_BTNTEXT));
    ::DrawTextW(dc.get(), label.c_str(), -1, &name,
                DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);

    // A bar of four pixels or less is not drawn at all, frame included.
    if (bar.right > bar.left + 4) {
        fill(dc.get(), bar, COLOR_BTNSHADOW);
        RECT inside{bar.left + 1, bar.top + 1, bar.right - 1, bar.bottom - 1};
        fill(dc.get(), inside, COLOR_WINDOW);
        if (r.lost) {
            ::SetTextColor(dc.get(), ::GetSysColor(COLOR_WINDOWTEXT));
            ::DrawTextW(dc.get(), L"lost", -1, &inside,
                        DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        } else {
            // The clip mark takes the bar's last cell, so it never hides the level.
            const int clip_width = std::max(3, height / 2);
            RECT clip{inside.right - clip_width, inside.top, inside.right, inside.bottom};
            // The scale stops one pixel before the clip cell.
            RECT scale{inside.left, inside.top, clip.left - 1, inside.bottom};
            // Saved for looks_same; a lost reading or a bar too narrow to draw leaves the previous
            // scale in place.
            data.scale = scale;
            RECT level = scale;
            level.right = bar_x(scale, r.level_db);
            if (level.right > level.left)
                fill(dc.get(), level, COLOR_HIGHLIGHT);
            if (r.hold_db > METER_FLOOR_DB) {
                // Two pixels short of the scale's end, so the two-pixel mark stays inside it even
                // at 0 dB or above.
                const int x = std::min(bar_x(scale, r.hold_db), static_cast<int>(scale.right) - 2);
                fill(dc.get(), RECT{x, scale.top, x + 2, scale.bottom}, COLOR_WINDOWTEXT);
            }
            if (r.clipped) {
                // Red is a fixed colour with no system brush, so a brush is made here and freed by
                // its wrapper at the end of the branch.
                UniqueGdiObject red(::CreateSolidBrush(RGB(220, 0, 0)));
                if (red)
                    ::FillRect(dc.get(), &clip, static_cast<HBRUSH>(red.get()));
            } else {
                // When not clipped, a one-pixel line marks where the clip cell begins.
                fill(dc.get(), RECT{clip.left, clip.top, clip.left + 1, clip.bottom},
                     COLOR_BTNSHADOW);
            }
        }
    }

    // Blank for a lost source or a level at or below the floor, which matches shown_db in
    // looks_same.
    if (!r.lost && r.level_db > METER_FLOOR_DB) {
        const std::wstring db = std::to_wstring(std::lround(r.level_db)) + L" dB";
        ::SetTextColor(dc.get(), ::GetSysColor(COLOR_BTNTEXT));
        ::DrawTextW(dc.get(), db.c_str(), -1, &value,
                    DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    if (!r.lost && r.lufs) {
        const std::wstring lufs = to_wide(lufs_text(*r.lufs));
        ::SetTextColor(dc.get(), ::GetSysColor(COLOR_BTNTEXT));
        ::DrawTextW(dc.get(), lufs.c_str(), -1, &loudness,
                    DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }

    ::BitBlt(target, 0, 0, width, height, dc.get(), 0, 0, SRCCOPY);
    // The font and bitmap are selected back out before their wrappers delete the DC and the
    // bitmap.
    if (old_font != nullptr)
        ::SelectObject(dc.get(), old_font);
    ::SelectObject(dc.get(), old_bitmap);
}

LRESULT CALLBACK meter_proc(HWND meter, UINT message, WPARAM wparam, LPARAM lparam) {
    MeterData* data = data_of(meter);
    switch (message) {
        case WM_NCCREATE: {
            // Owned by the window from here on; freed at WM_NCDESTROY.
            auto owned = std::make_unique<MeterData>();
            ::SetWindowLongPtrW(meter, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owned.release()));
            break;
        }
        case WM_NCDESTROY:
            // Takes ownership back from the raw pointer and frees it; with null data this does
            // nothing.
            std::unique_ptr<MeterData>(data).reset();
            ::SetWindowLongPtrW(meter, GWLP_USERDATA, 0);
            break;
        case WM_ERASEBKGND:
            return 1;  // the paint covers every pixel
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = ::BeginPaint(meter, &ps);
            // EndPaint runs even when painting is skipped, so the update region is validated
            // either way.
            if (dc != nullptr && data != nullptr)
                paint(meter, dc, *data);
            ::EndPaint(meter, &ps);
            return 0;
        }
        case WM_SETFONT:
            if (data != nullptr) {
                data->font = reinterpret_cast<HFONT>(wparam);
                // The low word of lParam is WM_SETFONT's redraw flag; the font is stored either
                // way.
                if (LOWORD(lparam) != 0)
                    ::InvalidateRect(meter, nullptr, FALSE);
            }
            return 0;
        case WM_GETFONT:
            return data != nullptr ? reinterpret_cast<LRESULT>(data->font) : 0;
        case METER_SET_READING: {
            const auto* reading = reinterpret_cast<const MeterReading*>(lparam);
            // An equal reading changes nothing, not even the window text.
            if (data == nullptr || reading == nullptr || data->reading == *reading)
                return 0;
            // Calling DefWindowProcW directly stores the label as the window text without a second
            // trip through this procedure; the temporary string lives until the call returns.
            if (data->reading.label != reading->label)
                ::DefWindowProcW(meter, WM_SETTEXT, 0,
                                 reinterpret_cast<LPARAM>(to_wide(reading->label).c_str()));
            // Compared before the assignment, since looks_same needs the old reading beside the
            // new one.
            const bool same = looks_same(*data, data->reading, *reading);
            data->reading = *reading;
            if (!same)
                ::InvalidateRect(meter, nullptr, FALSE);
            return 0;
        }
        case METER_GET_LEVEL:
            // With no data the getters report the floor, no flags and METER_NO_LUFS.
            return data != nullptr ? hundredths(data->reading.level_db)
                                   : hundredths(METER_FLOOR_DB);
        case METER_GET_HOLD:
            return data != nullptr ? hundredths(data->reading.hold_db) : hundredths(METER_FLOOR_DB);
        case METER_GET_LUFS:
            if (data == nullptr || !data->reading.lufs)
                return METER_NO_LUFS;
            // Tenths of a LU: -18.24 LUFS returns -182.
            return static_cast<LRESULT>(std::lround(*data->reading.lufs * 10.0f));
        case METER_GET_FLAGS:
            if (data == nullptr)
                return 0;
            return (data->reading.clipped ? METER_FLAG_CLIPPED : 0) |
                   (data->reading.lost ? METER_FLAG_LOST : 0);
        default:
            break;
    }
    return ::DefWindowProcW(meter, message, wparam, lparam);
}

}  // namespace

// An already registered class counts as success, so a second call in the same process succeeds.
Result<void> register_level_meter_class(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &meter_proc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = LEVEL_METER_CLASS;
    if (::RegisterClassExW(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return fail(ErrorKind::Other, "Failed to register the level meter class");
    return {};
}

}  // namespace kestrune::win
