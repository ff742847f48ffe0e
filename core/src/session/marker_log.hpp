#pragma once
// The label file that keeps a recording's markers while it is made: one line
// per marker in the common label-track format, "start<TAB>end<TAB>label" in
// seconds with six decimals (start == end for a point), each line on the disk
// before the next, so a crash keeps every marker. When the recording is
// finished (or repaired) the markers become cue points in its WAV files.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "error.hpp"
#include "files/recpart_writer.hpp"
#include "io/file.hpp"
#include "recording_mode.hpp"

namespace kestrune {

struct Marker {
    std::int64_t frame = 0;  // on the recording's timeline (pauses taken out), in output frames
    std::string label;

    friend bool operator==(const Marker&, const Marker&) = default;
};

class MarkerLog {
public:
    // Creates the label file (or opens it to append, should it exist) beside the recording.
    // open is the writers' seam (WriterConfig::open): lines go after whatever
    // the file it opens holds.
    [[nodiscard]] static Result<MarkerLog> create(const std::filesystem::path& path,
                                                  std::uint32_t sample_rate, FileOpener open = {});

    MarkerLog(MarkerLog&&) noexcept = default;
    MarkerLog& operator=(MarkerLog&&) noexcept = default;
    MarkerLog(const MarkerLog&) = delete;
    MarkerLog& operator=(const MarkerLog&) = delete;
    ~MarkerLog();

    // Appends one line and hands it to the disk before returning, so a crash keeps it.
    [[nodiscard]] Result<void> append(const Marker& marker);
    // Idempotent; the destructor closes too.
    void close();

private:
    MarkerLog(FilePtr file, std::uint32_t sample_rate, bool start_new_line);

    FilePtr file_;
    std::uint32_t sample_rate_ = 0;
    // The file may end inside a line (a crash, a failed append): the next
    // line must not be glued to it.
    bool start_new_line_ = false;
};

// Where a recording's label file goes: beside the single file, or inside the session folder.
[[nodiscard]] std::filesystem::path marker_log_path(
    RecordingMode mode, const std::filesystem::path& main_file_or_session_dir);

// The markers of a label file, in file order. A last line cut short (by a
// crash) before its label field is left out; any other line that is not a marker is an InvalidData
// error naming its line number. A missing file is a NotFound error.
[[nodiscard]] Result<std::vector<Marker>> read_marker_log(const std::filesystem::path& path,
                                                          std::uint32_t sample_rate);

struct MarkerLines {
    std::vector<Marker> markers;           // of every line that is one, in file order
    std::vector<std::size_t> other_lines;  // numbers of the whole lines that are not
};

// As read_marker_log, but a line that is not a marker is only counted, so one
// damaged line costs no other marker.
[[nodiscard]] Result<MarkerLines> read_marker_lines(const std::filesystem::path& path,
                                                    std::uint32_t sample_rate);

// What read_marker_log says of a line that is not a marker.
[[nodiscard]] std::string not_a_marker_text(std::size_t line);

// One line of the label file, with its newline.
[[nodiscard]] std::string marker_line(const Marker& marker, std::uint32_t sample_rate);

}  // namespace kestrune
