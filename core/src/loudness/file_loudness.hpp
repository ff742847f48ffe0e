#pragma once
// The loudness of a whole WAV file: integrated loudness, loudness range and
// true peak, as BS.1770 and EBU R128 define them.

#include <filesystem>

#include "error.hpp"
#include "files/wav_reader.hpp"

namespace kestrune {

// Audio shorter than one gating block has no loudness.
inline constexpr double GATE_BLOCK_SECONDS = 0.4;

struct FileLoudness {
    double integrated_lufs = 0;
    double true_peak_dbtp = 0;
    double range_lu = 0;
};

// From the reader's position to its end. Fails on read errors, on audio
// shorter than one 400 ms gating block ("too short to measure its loudness")
// and on audio with no block above −70 LUFS ("silent").
[[nodiscard]] Result<FileLoudness> measure_loudness(WavReader& reader);

[[nodiscard]] Result<FileLoudness> measure_file_loudness(const std::filesystem::path& path);

}  // namespace kestrune
