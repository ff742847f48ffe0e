#pragma once
// Turning .recpart files into .wav files: after every recording, and for
// whatever an interrupted recording left behind. Both take a recording's
// markers from its label file into its files as cue points.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error.hpp"

namespace kestrune {

// Rewrites the header from the audio the file holds (whole frames), keeps
// whatever chunks follow the audio, syncs it and moves it to a free .wav name,
// never over an existing file. Fails without touching a file that a recording
// still holds open.
[[nodiscard]] Result<std::filesystem::path> finalize_recpart(const std::filesystem::path& path);

struct RepairResult {
    std::filesystem::path path;             // the .recpart file as found
    Result<std::filesystem::path> outcome;  // the new .wav path, or why not
    bool in_use = false;                    // a running recording holds it: left alone, not failed
    // What kept some or all of the recording's markers out of its files, as
    // a sentence naming its label file; on the first of its files only. The
    // audio is finished regardless.
    std::optional<std::string> markers_problem = std::nullopt;
};

// As finalize_recpart for every .recpart file of the recordings given (in any
// order, all of one folder), each also getting the cue points its recording's
// label file places in it. A stems session folder (session) holds one
// recording; elsewhere each file with its parts is one. One result per file,
// in the order given.
[[nodiscard]] std::vector<RepairResult> finalize_recordings(
    std::span<const std::filesystem::path> recparts, bool session);

// Finalizes every *.recpart entry directly inside dir, then those directly
// inside each of its folders (the session folders of stem recordings), in
// listing order, with their markers. A directory that cannot be listed gives
// an empty list.
[[nodiscard]] std::vector<RepairResult> repair_directory(const std::filesystem::path& dir);

}  // namespace kestrune
