#pragma once
// Loudness figures as the program shows them, to a tenth.

#include <string>

#include "files/normalize_loudness.hpp"
#include "loudness/file_loudness.hpp"

namespace kestrune {

[[nodiscard]] std::string lufs_text(double lufs);  // "-16.2 LUFS"
[[nodiscard]] std::string dbtp_text(double dbtp);  // "-1.3 dBTP"
// "-16.2 LUFS integrated, -1.3 dBTP true peak, 4.1 LU loudness range"
[[nodiscard]] std::string loudness_line(const FileLoudness& loudness);
// "Normalized: C:\Takes\a.wav: -16.0 LUFS, -1.4 dBTP", and " (held back by the
// -1 dBTP ceiling)" when the ceiling held the gain back.
[[nodiscard]] std::string normalized_line(const std::string& shown_path,
                                          const LoudnessNormalized& done);

}  // namespace kestrune
