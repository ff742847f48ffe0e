/*
 * Registers the SHORTCUTS table as system-wide Ctrl+Alt hot keys for a window and maps WM_HOTKEY
 * ids back to commands. Entry i gets id FIRST_ID + i, and shortcut_command inverts the same
 * arithmetic. Each GlobalShortcut owns one registration, dropped on destruction or
 * move-assignment, and register_shortcuts splits the table into owned registrations and commands
 * another program already holds.
 */
#include "main/global_shortcuts.hpp"

#include <iterator>
#include <utility>

namespace kestrune::win {
namespace {

// Identifiers 1, 2, 3 in SHORTCUTS order; an application may use 0 to 0xBFFF.
constexpr int FIRST_ID = 1;

}  // namespace

std::optional<GlobalShortcut> GlobalShortcut::register_for(HWND window, std::size_t index) {
    if (index >= std::size(SHORTCUTS))
        return std::nullopt;
    const int id = FIRST_ID + static_cast<int>(index);
    // Held keys would otherwise drop a marker per auto-repeat.
    const UINT modifiers = MOD_CONTROL | MOD_ALT | MOD_NOREPEAT;
    if (!::RegisterHotKey(window, id, modifiers, static_cast<UINT>(SHORTCUTS[index].key)))
        return std::nullopt;
    return GlobalShortcut(window, id);
}

GlobalShortcut::GlobalShortcut(GlobalShortcut&& other) noexcept
    : window_(std::exchange(other.window_, nullptr)), id_(other.id_) {}

GlobalShortcut& GlobalShortcut::operator=(GlobalShortcut&& other) noexcept {
    if (this != &other) {
        // The registration this object held is dropped before it takes over the other's.
        release();
        window_ = std::exchange(other.window_, nullptr);
        id_ = other.id_;
    }
    return *this;
}

GlobalShortcut::~GlobalShortcut() {
    release();
}

void GlobalShortcut::release() {
    if (window_ != nullptr)
        ::UnregisterHotKey(window_, id_);
    window_ = nullptr;
}

ShortcutRegistration register_shortcuts(HWND window) {
    ShortcutRegistration result;
    for (std::size_t i = 0; i < std::size(SHORTCUTS); ++i) {
        if (auto shortcut = GlobalShortcut::register_for(window, i)) {
            result.registered.push_back(std::move(*shortcut));
        } else {
            result.held.push_back(SHORTCUTS[i].command);
        }
    }
    return result;
}

std::optional<WindowCommand> shortcut_command(WPARAM id) {
    const auto first = static_cast<WPARAM>(FIRST_ID);
    // A negative system id arrives as a huge unsigned value and fails the second test; id 2 maps
    // to index 1.
    if (id < first || id - first >= std::size(SHORTCUTS))
        return std::nullopt;
    return SHORTCUTS[id - first].command;
}

}  // namespace kestrune::win
