#pragma once
// Scaling a WAV file to a loudness target, its true peak kept at or below a
// ceiling.

#include <filesystem>

#include "error.hpp"
#include "files/file_ops.hpp"
#include "loudness/file_loudness.hpp"

namespace kestrune {

inline constexpr double LOUDNESS_TARGET_MIN = -70.0;
inline constexpr double LOUDNESS_TARGET_MAX = 0.0;
inline constexpr double TRUE_PEAK_CEILING_DBTP = -1.0;

struct LoudnessNormalized {
    FileLoudness after;            // the file as it is now
    bool held_by_ceiling = false;  // the target would have lifted the true peak over the ceiling
};

// The gain in dB that takes a file of loudness from its integrated loudness
// to target_lufs, unless that would lift its true peak above the ceiling:
// then the gain stops there (at 0 dB when the peak is above it already). Lowering
// a file to a target is never held back.
struct LoudnessGain {
    double db = 0;
    bool held_by_ceiling = false;
};
[[nodiscard]] LoudnessGain loudness_gain(const FileLoudness& loudness, double target_lufs);

// Measures the file and replaces it, as normalize_file does, with a copy scaled
// by loudness_gain. On any failure (not a WAV file, unreadable, silent, too
// short to measure) the file is left as it was.
[[nodiscard]] Result<LoudnessNormalized> normalize_loudness(const std::filesystem::path& path,
                                                            double target_lufs,
                                                            const FileOps& ops = {});

}  // namespace kestrune
