/*
 * Runs two window commands that report back through a message box. Repair checks the output
 * directory shown in the window for incomplete recordings and sorts each result into in use,
 * repaired or failed, collecting any marker problems along the way. Normalise asks for a WAV file
 * and then a target, quietly does nothing if either question is cancelled, and shows its outcome
 * in both the message box and the status line.
 */
#include "controller/commands.hpp"

#include <string>
#include <vector>

#include "controller/normalize_choice.hpp"
#include "files/finalize.hpp"
#include "text/join.hpp"
#include "text/path_text.hpp"

namespace kestrune {

void run_repair_command(View& view) {
    const std::string dir = view.output_text();
    const auto results = repair_directory(path_from_utf8(dir));
    std::string text;
    if (results.empty()) {
        text = "No incomplete recordings found.";
    } else {
        std::size_t repaired = 0;
        std::size_t in_use = 0;
        std::vector<std::string> marker_problems;
        for (const auto& r : results) {
            if (r.in_use)
                ++in_use;
            else if (r.outcome)
                ++repaired;
            if (r.markers_problem)
                marker_problems.push_back(*r.markers_problem);
        }
        // A result that is neither repaired nor in use counts as failed. For example, 5 results
        // with 3 repaired and 1 in use give 1 failed, and the first line reports 4 found, because
        // files still being recorded are not counted as incomplete.
        const std::size_t failed = results.size() - repaired - in_use;
        text = std::to_string(results.size() - in_use) + " incomplete recording(s) found.\n" +
               std::to_string(repaired) + " repaired successfully.";
        if (failed > 0)
            text += "\n" + std::to_string(failed) + " failed to repair.";
        if (in_use > 0)
            text += "\n" + std::to_string(in_use) + " file(s) still being recorded, left alone.";
        if (!marker_problems.empty())
            text += "\n" + join(marker_problems, "\n");
    }
    text += "\n\nDirectory checked:\n" + dir;
    view.show_message(text, "Repair Results", MessageIcon::Information);
}

void run_normalize_command(View& view, Dialogs& dialogs) {
    const auto chosen = dialogs.open_wav();
    if (!chosen)
        return;
    const std::optional<NormalizeTarget> target = ask_normalize_target(
        view, "Normalize " + path_display(chosen->filename()) + " to:", "Normalize WAV file",
        "Cancel");
    if (!target)
        return;
    std::string text;
    std::string caption;
    MessageIcon icon = MessageIcon::Information;
    if (auto outcome = normalize_to(*chosen, *target); !outcome) {
        text = "Normalize failed: " + outcome.error().text;
        caption = "Normalize error";
        icon = MessageIcon::Error;
    } else {
        text = outcome->text;
        // A normalisation that succeeds without changing anything still shows its text, under a
        // skipped caption.
        caption = outcome->changed ? "Normalize complete" : "Normalize skipped";
    }
    view.show_message(text, caption, icon);
    // The status line keeps the text after the message box is closed.
    view.set_status(text);
}

}  // namespace kestrune
