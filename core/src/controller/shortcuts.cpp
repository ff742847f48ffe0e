/*
 * Builds the shortcut texts by walking SHORTCUTS in order and sorting each into held or working by
 * whether its command is in the held list. Since the same held list feeds the line under the
 * buttons, the status and the tooltips' flag, all three agree.
 */
#include "controller/shortcuts.hpp"

#include <algorithm>

#include "text/join.hpp"

namespace kestrune {
namespace {

bool is_held(const std::vector<WindowCommand>& held, WindowCommand command) {
    return std::find(held.begin(), held.end(), command) != held.end();
}

}  // namespace

std::string shortcuts_line(const std::vector<WindowCommand>& held) {
    std::vector<std::string> working;
    std::vector<std::string> taken;
    for (const Shortcut& s : SHORTCUTS) {
        if (is_held(held, s.command)) {
            taken.push_back(s.keys);
        } else {
            working.push_back(std::string(s.keys) + " " + s.action);
        }
    }
    // With every shortcut held nothing works, so the line only names the taken keys.
    if (working.empty())
        return "Shortcuts " + join_list(taken) + " are taken by another program.";
    std::string line = "Shortcuts in any program: " + join(working, ", ");
    // Kept to one line; the status and the buttons' tips say by whom.
    if (!taken.empty())
        line += "; " + join_list(taken) + (taken.size() == 1 ? " is taken" : " are taken");
    return line;
}

std::string shortcut_tip(const Shortcut& shortcut, bool held) {
    if (held)
        return std::string("Shortcut ") + shortcut.keys + " is taken by another program";
    return std::string("Shortcut: ") + shortcut.keys + ", from any program";
}

std::string held_shortcuts_status(const std::vector<WindowCommand>& held) {
    std::vector<std::string> keys;
    std::vector<std::string> buttons;
    for (const Shortcut& s : SHORTCUTS) {
        if (is_held(held, s.command)) {
            keys.push_back(s.keys);
            buttons.push_back(s.button);
        }
    }
    if (keys.empty())
        return {};
    // Keys and buttons are pushed together, so their lists match in order; the wording turns
    // singular for one held key.
    const bool one = keys.size() == 1;
    return std::string(one ? "Shortcut " : "Shortcuts ") + join_list(keys) +
           (one ? " is" : " are") + " taken by another program; the " + join_list(buttons) +
           (one ? " button still works." : " buttons still work.");
}

}  // namespace kestrune
