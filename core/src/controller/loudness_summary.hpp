#pragma once
// The loudness of the files a recording left, for the status line after it.

#include <filesystem>
#include <string>
#include <vector>

namespace kestrune {

// " (-18.3 LUFS, -2.1 dBTP)" for one file; " (loudness: mic.wav -20.0 LUFS,
// -3.1 dBTP; system-audio.wav silent, ...)" for several. A file that has no
// loudness says why; one shorter than a gating block is left out.
[[nodiscard]] std::string loudness_note(const std::vector<std::filesystem::path>& files);

}  // namespace kestrune
