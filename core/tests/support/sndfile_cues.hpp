#pragma once
// What the sample library itself reads from a WAV file: its frames and its cue
// points with their labels, so that tests check our chunks the way editors
// and other programs will see them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "files/cue_points.hpp"

namespace kestrune::test {

struct SndfileView {
    std::int64_t frames = 0;
    std::vector<CuePoint> cues;  // position as frame, name as label
};

// Absent when the library cannot open the file.
[[nodiscard]] std::optional<SndfileView> sndfile_view(const std::filesystem::path& path);

// The frames of cues, for comparing placements alone.
[[nodiscard]] std::vector<std::uint32_t> frames_of(const std::vector<CuePoint>& cues);

}  // namespace kestrune::test
