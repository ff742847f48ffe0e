/*
 * Keeps a recording's markers in a text file, one line each with a start time, an end time and a
 * label separated by tabs, times in seconds to six decimals. MarkerLog opens or creates the file,
 * notes whether it ends inside a line, and appends each marker followed by a sync, so a crash cuts
 * at most the line being written. read_marker_lines parses such a file back into frames at the
 * given rate, tolerating a cut last line, and read_marker_log turns any other line into an error.
 */
#include "session/marker_log.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>

#include "text/utf.hpp"

namespace kestrune {
namespace {

// Files read back are capped at 16 MiB.
constexpr std::uint64_t MAX_LOG_BYTES = 16u << 20;
constexpr std::int64_t MICROSECONDS = 1'000'000;

// frame / rate to the nearest microsecond, in integers: no locale decides the
// decimal point and no rounding of a double moves the last digit.
std::string seconds_text(std::int64_t frame, std::uint32_t rate) {
    const std::int64_t f = frame < 0 ? 0 : frame;
    const std::int64_t r = rate;
    std::int64_t whole = f / r;
    // Rounds the remainder's microseconds half up: frame 24 at 48000 gives 24024000 / 48000 = 500,
    // so "0.000500" once padded to six digits.
    std::int64_t micros = ((f % r) * MICROSECONDS + r / 2) / r;
    // The rounding reaches a whole second only at rates above two million: frame 3999999 at
    // 4000000 gives 1000000 microseconds, carried to "1.000000".
    if (micros == MICROSECONDS) {
        ++whole;
        micros = 0;
    }
    std::string digits = std::to_string(micros);
    return std::to_string(whole) + "." + std::string(6 - digits.size(), '0') + digits;
}

// Tabs and line breaks would end the label's field or line; a NUL would end
// it early in a WAV label.
std::string label_text(std::string_view label) {
    std::string text = sanitize_utf8(label);
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r' || c == '\0')
            c = ' ';
    }
    return text;
}

bool parse_seconds(std::string_view field, double& out) {
    const char* end = field.data() + field.size();
    const auto [ptr, ec] = std::from_chars(field.data(), end, out);
    // from_chars ignores the locale; a trailing character, infinity, NaN or a negative time fails
    // the field.
    return ec == std::errc() && ptr == end && std::isfinite(out) && out >= 0.0;
}

std::optional<Marker> parse_line(std::string_view line, std::uint32_t rate) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos)
        return std::nullopt;
    const std::string_view rest = line.substr(tab + 1);
    const std::size_t tab2 = rest.find('\t');
    double start = 0.0;
    double end = 0.0;
    // The end field must parse but is not kept; the frame comes from the start field alone,
    // rounded to the nearest frame.
    if (!parse_seconds(line.substr(0, tab), start) || !parse_seconds(rest.substr(0, tab2), end))
        return std::nullopt;
    const double frame = start * rate;
    // Beyond this llround has no answer; no recording is centuries long.
    if (frame >= 9.0e18)
        return std::nullopt;
    Marker m;
    m.frame = std::llround(frame);
    // A line with only two fields is a marker with an empty label.
    if (tab2 != std::string_view::npos)
        m.label = sanitize_utf8(rest.substr(tab2 + 1));
    return m;
}

Result<FilePtr> open_log(const std::filesystem::path& path, const FileOpener& open) {
    if (open)
        return open(path);
    // An existing log is reopened and appended to rather than replaced; any other error from
    // creating it is returned as it is.
    Result<FilePtr> created = open_file(path, OpenMode::CreateNew);
    if (created || created.error().kind != ErrorKind::AlreadyExists)
        return created;
    return open_file(path, OpenMode::ExistingReadWrite);
}

}  // namespace

Result<MarkerLog> MarkerLog::create(const std::filesystem::path& path, std::uint32_t sample_rate,
                                    FileOpener open) {
    if (sample_rate == 0)
        return fail(ErrorKind::InvalidInput, "markers need the recording's sample rate");
    Result<FilePtr> file = open_log(path, open);
    if (!file)
        return std::unexpected(std::move(file.error()));
    Result<std::uint64_t> length = (*file)->length();
    if (!length)
        return std::unexpected(std::move(length.error()));
    bool ends_inside_line = false;
    if (*length > 0) {
        std::byte last{};
        if (Result<void> r = (*file)->seek(*length - 1); !r)
            return std::unexpected(std::move(r.error()));
        if (Result<void> r = read_exact(**file, std::span(&last, 1)); !r)
            return std::unexpected(std::move(r.error()));
        // A last byte other than a newline means an earlier write was cut, so the next append
        // starts a fresh line.
        ends_inside_line = last != std::byte{'\n'};
    }
    // Every append writes at the end of the file.
    if (Result<void> r = (*file)->seek(*length); !r)
        return std::unexpected(std::move(r.error()));
    return MarkerLog(std::move(*file), sample_rate, ends_inside_line);
}

MarkerLog::MarkerLog(FilePtr file, std::uint32_t sample_rate, bool start_new_line)
    : file_(std::move(file)), sample_rate_(sample_rate), start_new_line_(start_new_line) {}

MarkerLog::~MarkerLog() {
    close();
}

Result<void> MarkerLog::append(const Marker& marker) {
    if (!file_)
        return fail(ErrorKind::Other, "the label file is closed");
    std::string text = marker_line(marker, sample_rate_);
    if (start_new_line_)
        text.insert(0, "\n");
    // Until this line is whole on the disk, the file may end inside it.
    start_new_line_ = true;
    if (Result<void> r = write_all(*file_, std::as_bytes(std::span(text))); !r)
        return r;
    if (Result<void> r = file_->sync(); !r)
        return r;
    // Cleared only after the sync, so a failed write or sync puts the next marker on a line of its
    // own.
    start_new_line_ = false;
    return {};
}

void MarkerLog::close() {
    if (!file_)
        return;
    (void)file_->close();
    file_.reset();
}

std::filesystem::path marker_log_path(RecordingMode mode,
                                      const std::filesystem::path& main_file_or_session_dir) {
    if (is_stems(mode))
        return main_file_or_session_dir / "markers.txt";
    // Example: a mixed file /rec/talk.wav gets /rec/talk.markers.txt beside it; stems get
    // markers.txt inside their folder.
    std::filesystem::path name = main_file_or_session_dir.stem();
    name += ".markers.txt";
    return main_file_or_session_dir.parent_path() / name;
}

std::string marker_line(const Marker& marker, std::uint32_t sample_rate) {
    const std::string at = seconds_text(marker.frame, sample_rate);
    // Start and end are the same time, so each marker is a point.
    return at + "\t" + at + "\t" + label_text(marker.label) + "\n";
}

std::string not_a_marker_text(std::size_t line) {
    return "line " + std::to_string(line) +
           " is not a marker (start, end and label separated by tabs)";
}

Result<MarkerLines> read_marker_lines(const std::filesystem::path& path,
                                      std::uint32_t sample_rate) {
    if (sample_rate == 0)
        return fail(ErrorKind::InvalidInput, "markers need the recording's sample rate");
    Result<std::string> text = read_small_file(path, MAX_LOG_BYTES);
    if (!text)
        return std::unexpected(std::move(text.error()));
    std::string_view rest = *text;
    // A UTF-8 byte order mark is skipped; line numbers still count from the file's first line.
    if (rest.starts_with("\xEF\xBB\xBF"))
        rest.remove_prefix(3);

    MarkerLines lines;
    for (std::size_t number = 1; !rest.empty(); ++number) {
        const std::size_t newline = rest.find('\n');
        const bool terminated = newline != std::string_view::npos;
        std::string_view line = rest.substr(0, newline);
        rest.remove_prefix(terminated ? newline + 1 : rest.size());
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // Blank lines, and the lines the format uses for frequency ranges.
        if (line.empty() || line.front() == '\\')
            continue;
        std::optional<Marker> m = parse_line(line, sample_rate);
        // Our lines end with their newline: without it the last line was cut
        // by a crash and counts only if its time and label field survived.
        if (!terminated && std::count(line.begin(), line.end(), '\t') < 2)
            m.reset();
        if (m) {
            lines.markers.push_back(std::move(*m));
        } else if (terminated) {
            lines.other_lines.push_back(number);
        }
    }
    return lines;
}

Result<std::vector<Marker>> read_marker_log(const std::filesystem::path& path,
                                            std::uint32_t sample_rate) {
    Result<MarkerLines> lines = read_marker_lines(path, sample_rate);
    if (!lines)
        return std::unexpected(std::move(lines.error()));
    if (!lines->other_lines.empty())
        return fail(ErrorKind::InvalidData, not_a_marker_text(lines->other_lines.front()));
    return std::move(lines->markers);
}

}  // namespace kestrune
