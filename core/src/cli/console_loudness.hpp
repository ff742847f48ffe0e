#pragma once
// --loudness and --normalize-loudness: one line per file, on the console.

#include <optional>
#include <string>
#include <vector>

#include "cli/console_output.hpp"

namespace kestrune {

// files are verbatim UTF-8. Measures each file, or with a target normalises it
// to that many LUFS; a failure is a line on standard error and never ends the
// run. Returns the exit code: 1 when any file failed, else 0.
[[nodiscard]] int run_console_loudness(const std::vector<std::string>& files,
                                       std::optional<double> normalize_target,
                                       ConsoleOutput& console);

}  // namespace kestrune
