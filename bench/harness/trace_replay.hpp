#pragma once
// Replays the capture traces of one recording through the processor: one
// source per traced source and device (its reopened streams one after the
// other), on a clock that starts with the first stream.

#include <filesystem>
#include <vector>

#include "timeline_harness.hpp"

namespace kestrune::harness {

// Every trace file named, or every *.trace file in a folder named.
[[nodiscard]] Result<Figures> replay_traces(const std::vector<std::filesystem::path>& paths,
                                            RecordingMode mode = RecordingMode::StemsSilence);

}  // namespace kestrune::harness
