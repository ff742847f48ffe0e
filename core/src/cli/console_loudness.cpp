/*
 * Runs the console loudness commands one file at a time. Each UTF-8 argument becomes a path, is
 * either measured or normalised, and yields one standard-output line or one standard-error line.
 * measure_line and normalize_line both return either the finished line or the error, so the loop
 * only picks one of them and never stops early.
 */
#include "cli/console_loudness.hpp"

#include "files/normalize_loudness.hpp"
#include "loudness/file_loudness.hpp"
#include "loudness/loudness_text.hpp"
#include "text/path_text.hpp"

namespace kestrune {
namespace {

// The line for the file, or the error that leaves it as it was.
Result<std::string> measure_line(const std::filesystem::path& path) {
    Result<FileLoudness> loudness = measure_file_loudness(path);
    if (!loudness)
        return std::unexpected(std::move(loudness.error()));
    // The measurement line is the display path, a colon and the loudness text; for normalisation,
    // normalized_line builds the whole line.
    return path_display(path) + ": " + loudness_line(*loudness);
}

Result<std::string> normalize_line(const std::filesystem::path& path, double target) {
    Result<LoudnessNormalized> done = normalize_loudness(path, target);
    if (!done)
        return std::unexpected(std::move(done.error()));
    return normalized_line(path_display(path), *done);
}

}  // namespace

int run_console_loudness(const std::vector<std::string>& files,
                         std::optional<double> normalize_target, ConsoleOutput& console) {
    int exit_code = 0;
    for (const std::string& file : files) {
        const std::filesystem::path path = path_from_utf8(file);
        const Result<std::string> line =
            normalize_target ? normalize_line(path, *normalize_target) : measure_line(path);
        if (line) {
            console.write_out(*line + "\n");
        } else {
            console.write_err(path_display(path) + ": " + line.error().text + "\n");
            // Once a file has failed, the exit code stays 1; later successes do not reset it.
            exit_code = 1;
        }
    }
    return exit_code;
}

}  // namespace kestrune
