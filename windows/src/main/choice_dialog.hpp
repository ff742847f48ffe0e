#pragma once
// A question answered by one of several buttons: a task dialog, so that each
// choice says what it does on its own button.

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::win {

// The index of the choice pressed; absent for decline, Esc or closing it.
// decline's button has the id IDNO, as a Yes/No box's No has.
[[nodiscard]] std::optional<std::size_t> show_choice_dialog(HWND owner, const std::string& text,
                                                            const std::string& caption,
                                                            const std::vector<std::string>& choices,
                                                            const std::string& decline);

}  // namespace kestrune::win
