/*
 * Formats loudness figures with snprintf to one decimal and joins them into the lines the program
 * shows. Every figure goes through tenths, so all of them share its rounding and its handling of
 * negative zero.
 */
#include "loudness/loudness_text.hpp"

#include <cmath>
#include <cstdio>

namespace kestrune {
namespace {

std::string tenths(double value) {
    // A value that rounds to zero shows as 0.0, never as -0.0.
    double rounded = std::round(value * 10.0) / 10.0;
    // −0.0 compares equal to 0.0, so this replaces it with +0.0 and "%.1f" prints "0.0".
    if (rounded == 0.0)
        rounded = 0.0;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", rounded);
    return text;
}

}  // namespace

std::string lufs_text(double lufs) {
    return tenths(lufs) + " LUFS";
}

std::string dbtp_text(double dbtp) {
    return tenths(dbtp) + " dBTP";
}

std::string loudness_line(const FileLoudness& loudness) {
    return lufs_text(loudness.integrated_lufs) + " integrated, " +
           dbtp_text(loudness.true_peak_dbtp) + " true peak, " + tenths(loudness.range_lu) +
           " LU loudness range";
}

std::string normalized_line(const std::string& shown_path, const LoudnessNormalized& done) {
    std::string line = "Normalized: " + shown_path + ": " + lufs_text(done.after.integrated_lufs) +
                       ", " + dbtp_text(done.after.true_peak_dbtp);
    if (done.held_by_ceiling)
        line += " (held back by the -1 dBTP ceiling)";
    return line;
}

}  // namespace kestrune
