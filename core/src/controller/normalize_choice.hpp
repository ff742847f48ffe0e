#pragma once
// The targets the window offers for normalising, and normalising a file to
// the one chosen.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "controller/view.hpp"
#include "error.hpp"

namespace kestrune {

struct NormalizeTarget {
    std::string label;           // the button's text
    std::optional<double> lufs;  // absent: the loudest sample to full scale
};

// Peak, then -14, -16 and -23 LUFS: the buttons' order.
[[nodiscard]] const std::vector<NormalizeTarget>& normalize_targets();

// Asks which target; absent when the user declines.
[[nodiscard]] std::optional<NormalizeTarget> ask_normalize_target(View& view,
                                                                  const std::string& text,
                                                                  const std::string& caption,
                                                                  const std::string& decline);

struct NormalizeDone {
    bool changed = false;
    std::string text;  // what became of the file, naming it
};

// The file is left as it was on failure.
[[nodiscard]] Result<NormalizeDone> normalize_to(const std::filesystem::path& path,
                                                 const NormalizeTarget& target);

}  // namespace kestrune
