/*
 * Peak-normalizes a WAV file in place: it opens the file, checks that it can be rewritten, reads
 * its peak, and replaces it with a copy scaled so that the peak reaches 1.0. A file that is near
 * silent, already within 0.001 of full scale or has a non-finite peak is reported Unchanged and
 * left as it is.
 */
#include "files/normalize.hpp"

#include <cmath>

#include "files/normalize_ops.hpp"
#include "files/read_peak.hpp"
#include "files/replace_scaled.hpp"
#include "files/wav_reader.hpp"

namespace kestrune {
namespace {

// Peaks under this count as silence, which no gain should lift.
constexpr float SILENT_BELOW = 0.000001f;
constexpr float AT_PEAK_WITHIN = 0.001f;

}  // namespace

Result<NormalizeOutcome> normalize_file(const std::filesystem::path& path, const FileOps& ops) {
    Result<WavReader> reader = WavReader::open(path, ops);
    if (!reader)
        return std::unexpected(std::move(reader.error()));
    if (auto r = check_rewritable(*reader); !r)
        return std::unexpected(std::move(r.error()));

    Result<float> peak = read_peak(*reader, OnReadError::Fail);
    if (!peak)
        return std::unexpected(std::move(peak.error()));
    // A non-finite peak (an infinite float sample) would give a gain of 0 and
    // rewrite the file as silence.
    if (!(*peak >= SILENT_BELOW) || std::fabs(1.0f - *peak) < AT_PEAK_WITHIN ||
        !std::isfinite(*peak))
        return NormalizeOutcome::Unchanged;
    // Example: a peak of 0.5 gives a gain of 2, so that sample becomes 1.0.
    const float g = 1.0f / *peak;

    if (auto r = replace_scaled(*reader, path, g, ops); !r)
        return std::unexpected(std::move(r.error()));
    return NormalizeOutcome::Normalized;
}

Result<NormalizeOutcome> normalize_file(const std::filesystem::path& path) {
    return normalize_file(path, FileOps{});
}

}  // namespace kestrune
