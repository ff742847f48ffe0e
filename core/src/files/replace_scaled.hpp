#pragma once
// The safe way the normalisers replace a file with a scaled copy of itself.

#include <filesystem>

#include "error.hpp"
#include "files/file_ops.hpp"
#include "files/wav_reader.hpp"

namespace kestrune {

// Fails when the file is not wholly described by its header: the rewrite would
// lose what the reads never deliver.
[[nodiscard]] Result<void> check_rewritable(const WavReader& reader);

// Writes every sample of reader times g through path with extension "wav.tmp",
// then moves it over path; reader is opened on path and closed here. On any
// failure the file at path is left as it was.
[[nodiscard]] Result<void> replace_scaled(WavReader& reader, const std::filesystem::path& path,
                                          float g, const FileOps& ops);

}  // namespace kestrune
