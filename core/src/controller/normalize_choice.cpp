/*
 * Holds the fixed list of normalising targets, asks for one through the view's choice question,
 * and applies a target to a file: one with a LUFS value goes through loudness normalising, one
 * without through peak normalising. Errors from either pass back unchanged.
 */
#include "controller/normalize_choice.hpp"

#include "files/normalize.hpp"
#include "files/normalize_loudness.hpp"
#include "loudness/loudness_text.hpp"
#include "text/path_text.hpp"

namespace kestrune {

const std::vector<NormalizeTarget>& normalize_targets() {
    // Built once on first call; normalize_files falls back to front(), so the peak target must
    // stay first.
    static const std::vector<NormalizeTarget> targets = {
        {"Peak (loudest sample to full scale)", std::nullopt},
        {"-14 LUFS (streaming)", -14.0},
        {"-16 LUFS (podcast)", -16.0},
        {"-23 LUFS (broadcast)", -23.0},
    };
    return targets;
}

std::optional<NormalizeTarget> ask_normalize_target(View& view, const std::string& text,
                                                    const std::string& caption,
                                                    const std::string& decline) {
    std::vector<std::string> labels;
    for (const NormalizeTarget& t : normalize_targets())
        labels.push_back(t.label);
    const std::optional<std::size_t> chosen = view.ask_choice(text, caption, labels, decline);
    // An index outside the labels is treated as a decline rather than read past the list.
    if (!chosen || *chosen >= labels.size())
        return std::nullopt;
    return normalize_targets()[*chosen];
}

Result<NormalizeDone> normalize_to(const std::filesystem::path& path,
                                   const NormalizeTarget& target) {
    const std::string shown = path_display(path);
    if (target.lufs) {
        Result<LoudnessNormalized> done = normalize_loudness(path, *target.lufs);
        if (!done)
            return std::unexpected(std::move(done.error()));
        return NormalizeDone{true, normalized_line(shown, *done)};
    }
    Result<NormalizeOutcome> outcome = normalize_file(path);
    if (!outcome)
        return std::unexpected(std::move(outcome.error()));
    // Peak normalising counts as changed only when the file was actually rewritten.
    if (*outcome == NormalizeOutcome::Normalized)
        return NormalizeDone{true, "Normalized: " + shown};
    return NormalizeDone{false, "Already at peak, no change: " + shown};
}

}  // namespace kestrune
