#pragma once
// Recordings as the recorder leaves them, with markers: finished .recpart files
// in parts, and the label file beside them.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "files/cue_points.hpp"
#include "files/recpart_writer.hpp"
#include "output_format.hpp"
#include "session/marker_log.hpp"

namespace kestrune::test {

// A file of frames frames written the recorder's way: <stem>.recpart, rolling
// over into <stem>_part2.recpart, ... after every part_frames frames, each part
// finished as the processor finishes it. Its parts in order.
[[nodiscard]] FileList write_recorded_parts(const std::filesystem::path& first,
                                            const OutputFormat& format, std::int64_t frames,
                                            std::int64_t part_frames);

// A label file holding markers, written through MarkerLog.
void write_marker_log(const std::filesystem::path& path, std::uint32_t sample_rate,
                      const std::vector<Marker>& markers);

// Puts cue points after the audio of the WAV file at path, as finishing does.
void add_cue_points(const std::filesystem::path& path, const std::vector<CuePoint>& cues);

}  // namespace kestrune::test
