#pragma once
// The status texts of a recording that is starting: before its time zero,
// and while sources it asked for have not delivered yet.

#include <string>
#include <vector>

#include "source_spec.hpp"

namespace kestrune {

// While the sources open and the recording waits for their first audio.
inline constexpr const char* STARTING_TEXT = "Starting...";

// "Microphone is starting..."; several sources are joined with commas and
// "and". Empty for no source.
[[nodiscard]] std::string starting_status_text(const std::vector<SourceSpec>& starting);

}  // namespace kestrune
