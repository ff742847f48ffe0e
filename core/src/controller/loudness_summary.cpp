/*
 * Builds the loudness part of the status line by opening each file, leaving out those shorter than
 * one gating block and measuring the rest; a file that cannot be read or measured gives its error
 * text instead of figures.
 */
#include "controller/loudness_summary.hpp"

#include <optional>

#include "files/wav_reader.hpp"
#include "loudness/file_loudness.hpp"
#include "loudness/loudness_text.hpp"
#include "text/join.hpp"
#include "text/path_text.hpp"

namespace kestrune {
namespace {

// The figures, or why there are none; absent for a file too short to have
// them, which would only make the line longer.
std::optional<std::string> figures(const std::filesystem::path& file) {
    Result<WavReader> reader = WavReader::open(file);
    if (!reader)
        return reader.error().text;
    const OutputFormat& f = reader->format();
    // Fewer frames than one gating block spans: no figures, and the file is left out.
    if (static_cast<double>(reader->frames()) < GATE_BLOCK_SECONDS * f.sample_rate)
        return std::nullopt;
    const Result<FileLoudness> l = measure_loudness(*reader);
    if (!l)
        return l.error().text;
    return lufs_text(l->integrated_lufs) + ", " + dbtp_text(l->true_peak_dbtp);
}

}  // namespace

std::string loudness_note(const std::vector<std::filesystem::path>& files) {
    // One file gets its figures bare; several get each file's name before them.
    if (files.size() == 1) {
        const std::optional<std::string> one = figures(files.front());
        return one ? " (" + *one + ")" : std::string();
    }
    std::vector<std::string> parts;
    for (const auto& file : files) {
        if (const std::optional<std::string> f = figures(file))
            parts.push_back(path_display(file.filename()) + " " + *f);
    }
    if (parts.empty())
        return {};
    return " (loudness: " + join(parts, "; ") + ")";
}

}  // namespace kestrune
