#pragma once
// The status texts about what a recording lacks: devices that went away,
// time that clock jumps took out.

#include <chrono>
#include <string>
#include <vector>

#include "recorder/recorder.hpp"
#include "source_spec.hpp"

namespace kestrune {

// How a source is named to the user: "System audio", "Microphone", or the
// device's name as the device list shows it.
[[nodiscard]] std::string source_label(const SourceSpec& spec);

// "Microphone lost, waiting for it to return..."; several sources are joined
// with commas and "and". Empty for no source.
[[nodiscard]] std::string lost_status_text(const std::vector<SourceSpec>& lost);

// Added to the after-recording summary when sources had gaps: " (silence where
// a device was away: Microphone)". Empty for none.
[[nodiscard]] std::string gaps_note(const std::vector<SourceSpec>& gapped);
// After the status of a finished recording: the audio sources lost, " (lost:
// 2.5 s of Microphone at 0m 12s, 0.4 s of System audio at 1m 3s)"; the first
// few, then how many more. Empty for none.
[[nodiscard]] std::string losses_note(const std::vector<SourceLoss>& losses);
// The sources that went away and whose losses losses_note does not name
// already (a device away for less than a report's worth).
[[nodiscard]] std::vector<SourceSpec> gapped_without_losses(const std::vector<SourceSpec>& gapped,
                                                            const std::vector<SourceLoss>& losses);
// After the status of a finished recording: what clock jumps left out.
[[nodiscard]] std::string jumps_note(std::chrono::nanoseconds jumped);

}  // namespace kestrune
