#pragma once
// The shortcuts that reach the recorder from any program, and the texts that
// name them: the line under the buttons and the status when another program
// holds some of them.

#include <string>
#include <vector>

namespace kestrune {

// What a button or a shortcut asks of the window.
enum class WindowCommand { StartStop, Pause, Marker };

struct Shortcut {
    WindowCommand command;
    char key;            // pressed with Ctrl+Alt; a letter, as its virtual-key code
    const char* keys;    // "Ctrl+Alt+R"
    const char* action;  // what the line under the buttons says it does
    const char* button;  // the button that does the same
};

inline constexpr Shortcut SHORTCUTS[] = {
    {WindowCommand::StartStop, 'R', "Ctrl+Alt+R", "Start/Stop", "Start Recording"},
    {WindowCommand::Pause, 'P', "Ctrl+Alt+P", "Pause/Resume", "Pause"},
    {WindowCommand::Marker, 'M', "Ctrl+Alt+M", "Marker", "Marker"},
};

// "Shortcuts in any program: Ctrl+Alt+R Start/Stop, ..."; the held ones are
// named as taken at its end. One line under the buttons.
[[nodiscard]] std::string shortcuts_line(const std::vector<WindowCommand>& held);

// The tooltip of the shortcut's button: "Shortcut: Ctrl+Alt+R, from any
// program", or that another program holds it.
[[nodiscard]] std::string shortcut_tip(const Shortcut& shortcut, bool held);

// "Shortcut Ctrl+Alt+M is taken by another program; the Marker button still
// works."; empty when none is held.
[[nodiscard]] std::string held_shortcuts_status(const std::vector<WindowCommand>& held);

}  // namespace kestrune
