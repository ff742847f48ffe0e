#include "files/finalize.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <system_error>

#include "files/cue_points.hpp"
#include "files/le_bytes.hpp"
#include "files/recording_layout.hpp"
#include "files/recpart_contents.hpp"
#include "files/recpart_writer.hpp"
#include "io/file.hpp"
#include "session/marker_log.hpp"
#include "text/path_text.hpp"

namespace kestrune {
namespace {

// The extension after the last '.', where a leading dot does not count and
// ".." has none; case matters.
bool has_recpart_extension(const std::filesystem::path& name) {
    static const std::filesystem::path::string_type wanted =
        std::filesystem::path(".recpart").native();
    return name.extension().native() == wanted;
}

Result<void> set_riff_size(File& file, std::uint64_t length) {
    std::array<std::byte, 4> size{};
    put_le32(size.data(), static_cast<std::uint32_t>(std::min<std::uint64_t>(
                              length - 8, std::numeric_limits<std::uint32_t>::max())));
    if (Result<void> r = file.seek(4); !r)
        return r;
    return write_all(file, size);
}

// Rewrites the header for the audio the file holds and, when cues is given
// (the label file was read), puts those cue points after the audio in place of
// whatever followed it; then brings the file to the disk. The .wav name says
// the file is complete, so a power cut must not find a .wav whose header says
// nothing.
Result<void> repair_file(File& file, const std::optional<std::vector<CuePoint>>& cues) {
    Result<RecpartContents> c = read_recpart_contents(file);
    if (!c)
        return std::unexpected(std::move(c.error()));
    const auto data_size = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(c->data_bytes, std::numeric_limits<std::uint32_t>::max()));
    if (Result<void> r = file.seek(0); !r)
        return r;
    if (Result<void> r = write_all(file, build_header(c->format, data_size)); !r)
        return r;
    const bool had_chunks = c->tail == RecpartTail::Chunks || c->tail == RecpartTail::Torn;
    if ((cues && (!cues->empty() || had_chunks)) || c->tail == RecpartTail::Torn) {
        // The header first: chunks after the audio must never sit behind a
        // header that still says "no audio", where a repair would take them
        // for audio.
        if (Result<void> r = file.sync(); !r)
            return r;
        const std::vector<CuePoint> none;
        if (Result<void> r = write_cue_points(file, c->data_end(), cues ? *cues : none); !r)
            return r;
    } else if (c->tail == RecpartTail::Chunks) {
        if (Result<void> r = set_riff_size(file, c->length); !r)
            return r;
    }
    return file.sync();
}

Result<std::filesystem::path> finalize_held(const std::filesystem::path& path, bool& in_use,
                                            const std::optional<std::vector<CuePoint>>& cues) {
    in_use = false;
    {
        Result<std::optional<FilePtr>> file = open_unless_in_use(path);
        if (!file)
            return std::unexpected(std::move(file.error()));
        if (!*file) {
            in_use = true;
            return fail(ErrorKind::PermissionDenied, "still being recorded");
        }
        if (Result<void> r = repair_file(***file, cues); !r)
            return std::unexpected(std::move(r.error()));
        // A header that may not have reached the file must not be renamed as
        // if it had: the file stays a .recpart and can be repaired again.
        // Windows renames only closed files.
        if (Result<void> r = (**file)->close(); !r)
            return std::unexpected(std::move(r.error()));
    }
    std::filesystem::path wanted = path;
    wanted.replace_extension("wav");
    // unique_path cannot promise the name is still free at the rename; a file
    // that appears in between is never replaced.
    for (int attempt = 0;; ++attempt) {
        const std::filesystem::path target = unique_path(wanted);
        Result<void> r = rename_no_replace(path, target);
        if (r)
            return target;
        if (r.error().kind != ErrorKind::AlreadyExists || attempt == 16)
            return std::unexpected(std::move(r.error()));
    }
}

// The .recpart entries directly inside dir, in listing order, and its folders
// when asked for.
std::vector<std::filesystem::path> recpart_entries(const std::filesystem::path& dir,
                                                   std::vector<std::filesystem::path>* folders) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    // A directory that cannot be listed holds no incomplete recordings.
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::filesystem::path name = it->path().filename();
        if (has_recpart_extension(name)) {
            found.push_back(dir / name);
            continue;
        }
        std::error_code type_ec;
        if (folders && it->is_directory(type_ec) && !it->is_symlink(type_ec))
            folders->push_back(dir / name);
    }
    return found;
}

// What the user is told when a label file could not be read, or only in part.
std::optional<std::string> markers_problem(const std::filesystem::path& log,
                                           const Result<MarkerLines>& lines) {
    if (!lines && lines.error().kind == ErrorKind::NotFound)
        return std::nullopt;
    if (!lines)
        return "Markers in " + path_display(log) + " not restored: " + lines.error().text;
    if (lines->other_lines.empty())
        return std::nullopt;
    return "Markers in " + path_display(log) + ": " +
           not_a_marker_text(lines->other_lines.front()) +
           (lines->other_lines.size() > 1
                ? " (and " + std::to_string(lines->other_lines.size() - 1) + " more)"
                : "") +
           ", left out";
}

}  // namespace

Result<std::filesystem::path> finalize_recpart(const std::filesystem::path& path) {
    bool in_use = false;
    return finalize_held(path, in_use, std::nullopt);
}

std::vector<RepairResult> finalize_recordings(std::span<const std::filesystem::path> recparts,
                                              bool session) {
    std::vector<RepairResult> results;
    for (const std::filesystem::path& p : recparts)
        results.push_back(RepairResult{p, std::filesystem::path(), false});
    for (const RecordingLayout& recording : recording_layouts(recparts, session)) {
        // Read once per rate: each file's frames are at its own rate.
        std::map<std::uint32_t, Result<MarkerLines>> markers;
        std::optional<std::string> problem;
        for (const FileSpan& file : recording.files) {
            // Without a readable label file what follows the audio stays: it
            // may be the only copy of the markers.
            std::optional<std::vector<CuePoint>> cues;
            if (file.sample_rate > 0) {
                auto read = markers.find(file.sample_rate);
                if (read == markers.end()) {
                    read = markers
                               .emplace(file.sample_rate,
                                        read_marker_lines(recording.marker_log, file.sample_rate))
                               .first;
                }
                const Result<MarkerLines>& lines = read->second;
                if (lines && file.start)
                    cues = cues_in(file, lines->markers);
                if (!problem)
                    problem = markers_problem(recording.marker_log, lines);
            }
            RepairResult& result = results[file.given];
            result.outcome = finalize_held(file.path, result.in_use, cues);
        }
        if (problem && !recording.files.empty())
            results[recording.files.front().given].markers_problem = std::move(problem);
    }
    return results;
}

std::vector<RepairResult> repair_directory(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> folders;
    std::vector<RepairResult> results = finalize_recordings(recpart_entries(dir, &folders), false);
    // Stem recordings keep their files in a session folder of their own.
    for (const std::filesystem::path& folder : folders) {
        std::vector<RepairResult> more =
            finalize_recordings(recpart_entries(folder, nullptr), true);
        std::move(more.begin(), more.end(), std::back_inserter(results));
    }
    return results;
}

}  // namespace kestrune
