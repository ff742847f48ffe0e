/*
 * Shows a task dialog with one command-link button per choice plus a decline button, and maps the
 * pressed button back to the choice's index. Choices get ids counting up from FIRST_CHOICE_ID, and
 * decline gets IDNO as the default button.
 */
#include "main/choice_dialog.hpp"

#include <commctrl.h>

#include "common/wide.hpp"

namespace kestrune::win {
namespace {

// Above the ids of the common buttons (IDOK .. IDCONTINUE).
constexpr int FIRST_CHOICE_ID = 1000;

}  // namespace

std::optional<std::size_t> show_choice_dialog(HWND owner, const std::string& text,
                                              const std::string& caption,
                                              const std::vector<std::string>& choices,
                                              const std::string& decline) {
    const std::wstring wide_text = to_wide(text);
    const std::wstring wide_caption = to_wide(caption);
    std::vector<std::wstring> labels;
    for (const std::string& choice : choices)
        labels.push_back(to_wide(choice));
    labels.push_back(to_wide(decline));
    std::vector<TASKDIALOG_BUTTON> buttons;
    // Filled only once every label is in place, so no later push_back can move the strings these
    // buttons point at.
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // With two choices the ids are 1000 and 1001, and the decline label gets IDNO.
        const int id = i < choices.size() ? FIRST_CHOICE_ID + static_cast<int>(i) : IDNO;
        buttons.push_back({id, labels[i].c_str()});
    }

    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_USE_COMMAND_LINKS_NO_ICON |
                     TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = wide_caption.c_str();
    config.pszContent = wide_text.c_str();
    config.cButtons = static_cast<UINT>(buttons.size());
    config.pButtons = buttons.data();
    config.nDefaultButton = IDNO;
    int pressed = 0;
    if (FAILED(::TaskDialogIndirect(&config, &pressed, nullptr, nullptr)))
        return std::nullopt;
    // IDNO, the IDCANCEL from Esc or closing, and any id past the last choice all fall outside
    // this range.
    if (pressed < FIRST_CHOICE_ID || pressed >= FIRST_CHOICE_ID + static_cast<int>(choices.size()))
        return std::nullopt;
    return static_cast<std::size_t>(pressed - FIRST_CHOICE_ID);
}

}  // namespace kestrune::win
