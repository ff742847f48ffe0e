#pragma once
// Where each file of a recording lies on the recording's timeline, worked out
// from what is on the disk alone (names, lengths, instructions.txt), so that
// finishing a recording and repairing one after a crash put its markers in the
// same places.
//
// A file continues in <stem>_part2, <stem>_part3, ... beside it. The single
// file and silence-padded stems begin at the timeline's frame 0; an instructed
// segment begins at the offset instructions.txt gives its first file's stem.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "files/cue_points.hpp"
#include "session/marker_log.hpp"

namespace kestrune {

struct FileSpan {
    std::filesystem::path path;
    std::size_t given = 0;  // its index in the list given to recording_layouts
    // The timeline frame of its first frame; absent when that cannot be known
    // (an earlier part is missing or unreadable, or instructions.txt does not
    // name the segment).
    std::optional<std::int64_t> start;
    std::int64_t frames = 0;
    std::uint32_t sample_rate = 0;
    bool last_part = false;  // of its file: a marker at its very end belongs to it
};

struct RecordingLayout {
    std::filesystem::path marker_log;  // the recording's label file, if it has one
    std::vector<FileSpan> files;       // the given files of this recording
};

// The recordings that .recpart files lying directly inside one folder belong
// to, each given file in exactly one, in order of first appearance. A stems
// session folder (session) holds one recording with markers.txt; elsewhere
// every file with its parts is a recording of its own, with
// <stem>.markers.txt beside it. Parts already finished as .wav files count
// for the places of those that follow them.
[[nodiscard]] std::vector<RecordingLayout> recording_layouts(
    std::span<const std::filesystem::path> recparts, bool session);

// The cue points markers make in a file: those on [start, start + frames), and
// one at its very end when it is its file's last part; in timeline order.
[[nodiscard]] std::vector<CuePoint> cues_in(const FileSpan& file, std::span<const Marker> markers);

}  // namespace kestrune
