#pragma once
// The shortcuts that reach the main window while another program has the
// focus: registered with RegisterHotKey, given back when their owner goes.

#include <windows.h>

#include <optional>
#include <vector>

#include "controller/shortcuts.hpp"

namespace kestrune::win {

// One shortcut registered for a window; move-only, unregistered when dropped
// (before the window is destroyed).
class GlobalShortcut {
public:
    // Absent when the system refuses it: another program holds the keys.
    [[nodiscard]] static std::optional<GlobalShortcut> register_for(HWND window, std::size_t index);

    GlobalShortcut(GlobalShortcut&& other) noexcept;
    GlobalShortcut& operator=(GlobalShortcut&& other) noexcept;
    GlobalShortcut(const GlobalShortcut&) = delete;
    GlobalShortcut& operator=(const GlobalShortcut&) = delete;
    ~GlobalShortcut();

private:
    GlobalShortcut(HWND window, int id) : window_(window), id_(id) {}
    void release();

    HWND window_ = nullptr;  // null once moved from
    int id_ = 0;
};

struct ShortcutRegistration {
    std::vector<GlobalShortcut> registered;
    std::vector<WindowCommand> held;  // by another program, in SHORTCUTS order
};

// Registers every shortcut of SHORTCUTS for window.
[[nodiscard]] ShortcutRegistration register_shortcuts(HWND window);

// The command of a WM_HOTKEY identifier; absent for identifiers not ours
// (the system's snapshot keys are negative).
[[nodiscard]] std::optional<WindowCommand> shortcut_command(WPARAM id);

}  // namespace kestrune::win
