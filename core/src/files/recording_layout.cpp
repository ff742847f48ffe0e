/*
 * Works out where each given .recpart file lies on its recording's timeline, from the folder
 * listing and the files' own headers. recording_layouts groups the paths by folder, and
 * add_layouts lists each folder once, reads instructions.txt for a session, and for each distinct
 * head follows its _part2, _part3 files, adding up their measured lengths to give each part's
 * start. cues_in then turns a recording's markers into cue points relative to one file.
 */
#include "files/recording_layout.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

#include "files/recpart_contents.hpp"
#include "files/wav_header.hpp"
#include "io/file.hpp"
#include "text/path_text.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using Name = fs::path::string_type;

// 16 << 20 is 16,777,216 bytes, the most of instructions.txt that is read.
constexpr std::uint64_t MAX_INSTRUCTIONS_BYTES = 16u << 20;

struct PartName {
    Name head;  // the stem of the file's first part
    std::uint32_t part = 1;
};

// "take_part3" is part 3 of "take"; part numbers start at 2 and have no
// leading zero, as the writer makes them.
PartName part_name(const Name& stem) {
    // Built from a path so that it has the platform's native character type; rfind takes the last
    // marker, so "a_part2_part3" is part 3 of "a_part2".
    static const Name marker = fs::path("_part").native();
    const std::size_t at = stem.rfind(marker);
    if (at == Name::npos || at == 0)
        return {stem, 1};
    const Name digits = stem.substr(at + marker.size());
    // Nine digits always fit in 32 bits. A leading zero is refused so that "take_part02" is not
    // taken for part 2, a name part_stem never makes.
    if (digits.empty() || digits.size() > 9 || digits.front() == '0')
        return {stem, 1};
    std::uint32_t n = 0;
    for (const auto c : digits) {
        if (c < '0' || c > '9')
            return {stem, 1};
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // "_part1" stays part of the stem, since part 1 carries no suffix.
    if (n < 2)
        return {stem, 1};
    return {stem.substr(0, at), n};
}

// The inverse of part_name: ("take", 1) gives "take", and ("take", 3) gives "take_part3".
Name part_stem(const Name& head, std::uint32_t part) {
    if (part == 1)
        return head;
    const std::string suffix = "_part" + std::to_string(part);
    Name name = head;
    name.append(suffix.begin(), suffix.end());
    return name;
}

bool has_extension(const fs::path& p, const char* ext) {
    // Exact comparison, so ".WAV" does not match ".wav".
    return p.extension().native() == fs::path(ext).native();
}

// The files in folder by stem: .recpart files, and .wav files for parts
// finished before a crash. A .recpart wins: a .wav of the same stem is then
// some other file, since a .recpart becomes its .wav only when done.
std::map<Name, fs::path> files_by_stem(const fs::path& folder, std::span<const fs::path> recparts) {
    std::map<Name, fs::path> files;
    std::error_code ec;
    // A bare filename has an empty parent, which is listed as ".", while folder / name keeps the
    // stored paths as bare names.
    const fs::path listed = folder.empty() ? fs::path(".") : folder;
    for (fs::directory_iterator it(listed, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        // A .recpart replaces a .wav already stored under its stem, but a .wav only fills a free
        // stem, so the listing order does not matter. A listing error simply ends the loop.
        const fs::path name = it->path().filename();
        if (has_extension(name, ".recpart"))
            files.insert_or_assign(name.stem().native(), folder / name);
        else if (has_extension(name, ".wav"))
            files.try_emplace(name.stem().native(), folder / name);
    }
    // The given paths are stored exactly as given, so that add_layouts can compare a chain's path
    // with recparts[i].
    for (const fs::path& p : recparts)
        files.insert_or_assign(p.stem().native(), p);
    return files;
}

struct Measured {
    std::int64_t frames = 0;
    std::uint32_t sample_rate = 0;
};

std::optional<Measured> measure(const fs::path& path) {
    // Any failure to open or parse gives nullopt, and chain_spans then counts the part's length as
    // unknown.
    Result<FilePtr> file = open_file(path, OpenMode::ExistingRead);
    if (!file)
        return std::nullopt;
    // A .recpart is measured through read_recpart_contents, which recovers the audio length after
    // a crash.
    if (!has_extension(path, ".wav")) {
        Result<RecpartContents> c = read_recpart_contents(**file);
        if (!c || c->frame_bytes() == 0)
            return std::nullopt;
        return Measured{static_cast<std::int64_t>(c->frames()), c->format.sample_rate};
    }
    Result<std::optional<WavHeader>> h = read_wav_header(**file);
    if (!h || !*h)
        return std::nullopt;
    const std::uint64_t frame = std::uint64_t{(*h)->container_bits / 8u} * (*h)->channels;
    if (frame == 0)
        return std::nullopt;
    // The stated size is capped at the bytes present: a header stating 1,000,000 bytes with
    // 600,000 after data_offset, at 6 bytes a frame, gives 100,000 frames.
    const std::uint64_t held =
        (*h)->file_length > (*h)->data_offset ? (*h)->file_length - (*h)->data_offset : 0;
    const std::uint64_t bytes = std::min<std::uint64_t>((*h)->data_size, held);
    return Measured{static_cast<std::int64_t>(bytes / frame), (*h)->sample_rate};
}

// The first frame of each instructed segment by the stem of its first file;
// absent when the folder has no instructions.txt (not an instructed session).
// An unreadable file names no segment.
std::optional<std::map<std::string, std::int64_t>> segment_starts(const fs::path& folder) {
    Result<std::string> text = read_small_file(folder / "instructions.txt", MAX_INSTRUCTIONS_BYTES);
    // Only NotFound means the session is not instructed; any other error gives an empty map, which
    // leaves every segment's start unknown.
    if (!text && text.error().kind == ErrorKind::NotFound)
        return std::nullopt;
    std::map<std::string, std::int64_t> starts;
    if (!text)
        return starts;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        // A last line with no newline consumes the rest.
        rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // Each line reads "<offset> <stem>": "48000 take2" starts take2 at frame 48000. The stem
        // is everything after the first space, so it may contain spaces.
        const std::size_t space = line.find(' ');
        if (line.empty() || line.front() == '#' || space == std::string_view::npos)
            continue;
        std::int64_t offset = 0;
        // The number must fill the whole field up to the space, so "12x take" and "-5 take" are
        // skipped.
        const auto [ptr, ec] = std::from_chars(line.data(), line.data() + space, offset);
        if (ec != std::errc() || ptr != line.data() + space || offset < 0)
            continue;
        // The first line naming a stem wins.
        starts.try_emplace(std::string(line.substr(space + 1)), offset);
    }
    return starts;
}

// The spans of one file's parts, by part number, from its first part on,
// as far as the parts follow one another.
std::map<std::uint32_t, FileSpan> chain_spans(const Name& head,
                                              const std::map<Name, fs::path>& files,
                                              std::optional<std::int64_t> start) {
    std::map<std::uint32_t, FileSpan> spans;
    // The chain stops at the first missing part number, and parts after the gap get no span from
    // it.
    for (std::uint32_t part = 1;; ++part) {
        const auto found = files.find(part_stem(head, part));
        if (found == files.end())
            break;
        FileSpan span;
        span.path = found->second;
        // With start 0 and a first part of 48000 frames, part 2 starts at 48000. Once a part
        // cannot be measured, its start and every later part's start become unknown.
        if (std::optional<Measured> m = measure(found->second)) {
            span.start = start;
            span.frames = m->frames;
            span.sample_rate = m->sample_rate;
            if (start)
                start = *start + m->frames;
        } else {
            start.reset();
        }
        spans.emplace(part, std::move(span));
    }
    // Only the last part reached may take a marker at its very end.
    if (!spans.empty())
        spans.rbegin()->second.last_part = true;
    return spans;
}

// Adds the layouts of the given files that lie in folder (by their indices
// in recparts).
void add_layouts(const fs::path& folder, std::span<const fs::path> recparts,
                 const std::vector<std::size_t>& mine, bool session,
                 std::vector<RecordingLayout>& layouts) {
    std::vector<fs::path> paths;
    for (const std::size_t i : mine)
        paths.push_back(recparts[i]);
    const std::map<Name, fs::path> files = files_by_stem(folder, paths);
    // Outside a session instructions.txt is never read, so each chain starts at frame 0.
    const std::optional<std::map<std::string, std::int64_t>> starts =
        session ? segment_starts(folder) : std::nullopt;
    if (session)
        layouts.push_back({marker_log_path(RecordingMode::StemsSilence, folder), {}});
    const std::size_t session_layout = session ? layouts.size() - 1 : 0;

    std::map<Name, std::map<std::uint32_t, FileSpan>> chains;
    std::map<Name, std::size_t> layout_of;
    for (const std::size_t i : mine) {
        const PartName name = part_name(recparts[i].stem().native());
        // Each head's chain is built once, however many of its parts are given.
        if (!chains.contains(name.head)) {
            std::optional<std::int64_t> start = 0;
            if (starts) {
                // The head is looked up as display text, as instructions.txt names it; a head it
                // does not name has an unknown start.
                const auto found = starts->find(path_display(fs::path(name.head)));
                start = found == starts->end() ? std::nullopt
                                               : std::optional<std::int64_t>(found->second);
            }
            chains.emplace(name.head, chain_spans(name.head, files, start));
            if (!session) {
                // The label file comes from the first part's .recpart name, even when only later
                // parts are given.
                fs::path first = folder / name.head;
                first += ".recpart";
                layout_of.emplace(name.head, layouts.size());
                layouts.push_back({marker_log_path(RecordingMode::SingleFile, first), {}});
            }
        }
        // A part the chain does not reach (one before it is missing) has no
        // known place.
        const std::map<std::uint32_t, FileSpan>& chain = chains.at(name.head);
        FileSpan span;
        if (const auto found = chain.find(name.part);
            found != chain.end() && found->second.path == recparts[i]) {
            span = found->second;
        }
        // Set after the copy so that path and index hold whether or not the chain reached this
        // part; a part it did not reach keeps its start unknown.
        span.path = recparts[i];
        span.given = i;
        layouts[session ? session_layout : layout_of.at(name.head)].files.push_back(
            std::move(span));
    }
}

}  // namespace

std::vector<RecordingLayout> recording_layouts(std::span<const fs::path> recparts, bool session) {
    std::vector<RecordingLayout> layouts;
    std::vector<fs::path> folders;
    for (const fs::path& p : recparts) {
        // Folders keep the order in which they first appear, and so do the layouts built from
        // them.
        if (std::find(folders.begin(), folders.end(), p.parent_path()) == folders.end())
            folders.push_back(p.parent_path());
    }
    for (const fs::path& folder : folders) {
        std::vector<std::size_t> mine;
        for (std::size_t i = 0; i < recparts.size(); ++i) {
            if (recparts[i].parent_path() == folder)
                mine.push_back(i);
        }
        add_layouts(folder, recparts, mine, session, layouts);
    }
    return layouts;
}

std::vector<CuePoint> cues_in(const FileSpan& file, std::span<const Marker> markers) {
    std::vector<CuePoint> cues;
    // A file with an unknown start gets no cue points.
    if (!file.start)
        return cues;
    const std::int64_t begin = *file.start;
    const std::int64_t end = begin + file.frames;
    std::vector<const Marker*> inside;
    for (const Marker& m : markers) {
        // With begin 48000 and 48000 frames, a marker at 96000 falls in the next part at offset 0,
        // unless this is the last part.
        const bool within =
            m.frame >= begin && (m.frame < end || (file.last_part && m.frame == end));
        // Offsets that a 32-bit cue position cannot hold are dropped.
        if (within && m.frame - begin <= std::numeric_limits<std::uint32_t>::max())
            inside.push_back(&m);
    }
    // The sort is stable, so markers on the same frame keep their given order.
    std::stable_sort(inside.begin(), inside.end(),
                     [](const Marker* a, const Marker* b) { return a->frame < b->frame; });
    for (const Marker* m : inside)
        cues.push_back({static_cast<std::uint32_t>(m->frame - begin), m->label});
    return cues;
}

}  // namespace kestrune
