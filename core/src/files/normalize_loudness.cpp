#include "files/normalize_loudness.hpp"

#include <algorithm>
#include <cmath>

#include "files/replace_scaled.hpp"
#include "files/wav_reader.hpp"

namespace kestrune {
namespace {

// Below what any depth can show: rewriting would change nothing but the time
// it takes.
constexpr double NO_CHANGE_WITHIN_DB = 0.001;

}  // namespace

LoudnessGain loudness_gain(const FileLoudness& loudness, double target_lufs) {
    const double wanted = target_lufs - loudness.integrated_lufs;
    const double headroom = std::max(0.0, TRUE_PEAK_CEILING_DBTP - loudness.true_peak_dbtp);
    if (wanted > headroom)
        return {headroom, true};
    return {wanted, false};
}

Result<LoudnessNormalized> normalize_loudness(const std::filesystem::path& path, double target_lufs,
                                              const FileOps& ops) {
    Result<WavReader> reader = WavReader::open(path, ops);
    if (!reader)
        return std::unexpected(std::move(reader.error()));
    if (auto r = check_rewritable(*reader); !r)
        return std::unexpected(std::move(r.error()));
    Result<FileLoudness> before = measure_loudness(*reader);
    if (!before)
        return std::unexpected(std::move(before.error()));

    const LoudnessGain gain = loudness_gain(*before, target_lufs);
    FileLoudness after = *before;
    if (std::fabs(gain.db) >= NO_CHANGE_WITHIN_DB) {
        const auto g = static_cast<float>(std::pow(10.0, gain.db / 20.0));
        if (auto r = replace_scaled(*reader, path, g, ops); !r)
            return std::unexpected(std::move(r.error()));
        // Scaling moves every figure by the gain, and the range not at all;
        // measuring the new file again would double the time for the rounding
        // of its last bit.
        after.integrated_lufs += gain.db;
        after.true_peak_dbtp += gain.db;
    }
    return LoudnessNormalized{after, gain.held_by_ceiling};
}

}  // namespace kestrune
