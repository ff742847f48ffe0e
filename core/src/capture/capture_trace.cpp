/*
 * Writes and reads the capture trace text format: a magic line, key-value header lines, the
 * packets heading, then one line of five space-separated numbers per packet. CaptureTraceWriter
 * builds packet lines with to_chars in a reserved buffer and writes them in batches by size or
 * age, storing times relative to start_ns. parse_capture_trace adds start_ns back, and
 * read_capture_trace loads a whole file and prefixes any error with its path.
 */
#include "capture/capture_trace.hpp"

#include <charconv>
#include <fstream>
#include <sstream>
#include <utility>

namespace kestrune {
namespace {

constexpr std::string_view MAGIC = "kestrune capture trace 1";
constexpr std::string_view PACKETS_LINE = "packets read_ns stamp_ns position frames flags";
// Written out once this much is gathered, or this long after the last write
// (a program that ends without closing its streams loses no more than that);
// the reserve keeps room for one more line, so add() never grows the buffer.
constexpr std::size_t FLUSH_AT = 60 * 1024;
constexpr std::int64_t FLUSH_AFTER_NS = 500'000'000;
constexpr std::size_t LINE_ROOM = 128;

// Appends the number and then `after`; within the buffer's reserve, this
// allocates nothing.
template <class T>
void append_number(std::string& out, T value, char after) {
    // Twenty-four characters hold any 64-bit integer with its sign.
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
    out.push_back(after);
}

// Names come from the device: kept on their one line.
std::string one_line(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r')
            c = ' ';
    return s;
}

Error bad_line(std::size_t number, std::string_view why) {
    return make_error(ErrorKind::InvalidData,
                      "capture trace line " + std::to_string(number) + ": " + std::string(why));
}

template <class T>
bool parse_number(std::string_view word, T& out) {
    // The whole word must parse, so "12x" or an empty value is rejected.
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
    return ec == std::errc() && end == word.data() + word.size();
}

std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        const std::size_t from = i;
        while (i < line.size() && line[i] != ' ')
            ++i;
        if (i > from)
            words.push_back(line.substr(from, i - from));
    }
    return words;
}

}  // namespace

// flushed_at_ns_ starts at start_ns, so the first flush by age comes half a second after the
// stream began.
CaptureTraceWriter::CaptureTraceWriter(FilePtr file, std::int64_t start_ns)
    : file_(std::move(file)), start_ns_(start_ns), flushed_at_ns_(start_ns) {
    pending_.reserve(FLUSH_AT + LINE_ROOM);
}

Result<CaptureTraceWriter> CaptureTraceWriter::create(FilePtr file,
                                                      const CaptureTraceHeader& header) {
    CaptureTraceWriter w(std::move(file), header.start_ns);
    std::string head;
    head += MAGIC;
    head += "\nsource " + one_line(header.source);
    head += "\ndevice " + one_line(header.device);
    head += "\nrate " + std::to_string(header.rate);
    head += "\nchannels " + std::to_string(header.channels);
    head += "\nloopback " + std::string(header.loopback ? "1" : "0");
    head += "\nstart_ns " + std::to_string(header.start_ns);
    head += "\n";
    head += PACKETS_LINE;
    head += "\n";
    // If the header cannot be written, create fails and the destructor of w closes the file
    // through finish.
    if (Result<void> r = write_all(*w.file_, std::as_bytes(std::span(head))); !r)
        return std::unexpected(r.error());
    return w;
}

// Errors from this last flush and close are dropped; call finish to see them.
CaptureTraceWriter::~CaptureTraceWriter() {
    if (file_)
        (void)finish();
}

void CaptureTraceWriter::add(const TracedPacket& p) {
    if (!file_ || failed_)
        return;
    // Times are stored relative to start_ns: a read at start_ns + 2500000 is written as 2500000.
    append_number(pending_, p.read_ns - start_ns_, ' ');
    // Zero means the packet had no stamp; it is written as "-" so a reader can tell it from a
    // stamp equal to start_ns.
    if (p.stamp_ns == 0) {
        pending_ += "- ";
    } else {
        append_number(pending_, p.stamp_ns - start_ns_, ' ');
    }
    append_number(pending_, p.position, ' ');
    append_number(pending_, p.frames, ' ');
    append_number(pending_, p.flags, '\n');
    // Flush on size or on age, and age is checked only when a packet arrives: a packet read 600 ms
    // after the last write flushes even a nearly empty buffer.
    if (pending_.size() >= FLUSH_AT || p.read_ns - flushed_at_ns_ >= FLUSH_AFTER_NS) {
        flush();
        flushed_at_ns_ = p.read_ns;
    }
}

void CaptureTraceWriter::flush() {
    if (pending_.empty() || failed_)
        return;
    // The first write error is kept and later flushes are skipped; pending_ is cleared either way,
    // so the buffer stays within its reserve.
    if (Result<void> r = write_all(*file_, std::as_bytes(std::span(pending_))); !r)
        failed_ = std::move(r.error());
    pending_.clear();
}

// After the first call file_ is empty and later calls return success; a buffered write error takes
// precedence over the result of close.
Result<void> CaptureTraceWriter::finish() {
    if (!file_)
        return {};
    flush();
    Result<void> closed = file_->close();
    file_.reset();
    if (failed_)
        return std::unexpected(*failed_);
    return closed;
}

std::filesystem::path capture_trace_path(const std::filesystem::path& folder,
                                         const CaptureTraceHeader& header) {
    // Named after source and start_ns: source "mic" with start_ns 1000 gives "mic_1000.trace".
    return folder / (header.source + "_" + std::to_string(header.start_ns) + ".trace");
}

Result<CaptureTrace> parse_capture_trace(std::string_view text) {
    CaptureTrace trace;
    std::size_t number = 0;
    bool in_packets = false;
    bool have_start = false;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (number == 1) {
            if (line != MAGIC)
                return std::unexpected(bad_line(number, "not a capture trace"));
            continue;
        }
        if (line.empty())
            continue;
        if (!in_packets) {
            if (line == PACKETS_LINE) {
                // The packet list may only start once start_ns, a nonzero rate and a nonzero
                // channel count were seen, since packet times are relative to start_ns.
                if (!have_start || trace.header.rate == 0 || trace.header.channels == 0)
                    return std::unexpected(
                        bad_line(number, "the header lacks start_ns, rate or channels"));
                in_packets = true;
                continue;
            }
            const std::size_t sp = line.find(' ');
            const std::string_view key = line.substr(0, sp);
            const std::string_view value =
                sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
            CaptureTraceHeader& h = trace.header;
            bool ok = true;
            if (key == "source") {
                h.source = std::string(value);
            } else if (key == "device") {
                h.device = std::string(value);
            } else if (key == "rate") {
                ok = parse_number(value, h.rate);
            } else if (key == "channels") {
                ok = parse_number(value, h.channels);
            } else if (key == "loopback") {
                ok = value == "0" || value == "1";
                h.loopback = value == "1";
            } else if (key == "start_ns") {
                ok = parse_number(value, h.start_ns);
                have_start = true;
            }  // Other keys are from a later writer; they do not change the packets.
            if (!ok)
                return std::unexpected(bad_line(number, "bad value for " + std::string(key)));
            continue;
        }
        const std::vector<std::string_view> w = words_of(line);
        // Fields are split on runs of spaces, so extra spacing is accepted; anything but exactly
        // five fields is an error.
        if (w.size() != 5)
            return std::unexpected(bad_line(number, "a packet needs five fields"));
        TracedPacket p;
        std::int64_t read = 0;
        std::int64_t stamp = 0;
        if (!parse_number(w[0], read) || (w[1] != "-" && !parse_number(w[1], stamp)) ||
            !parse_number(w[2], p.position) || !parse_number(w[3], p.frames) ||
            !parse_number(w[4], p.flags))
            return std::unexpected(bad_line(number, "bad number"));
        // With start_ns 1000, the line "500 - 0 480 0" gives read_ns 1500, stamp_ns 0 and 480
        // frames.
        p.read_ns = trace.header.start_ns + read;
        p.stamp_ns = w[1] == "-" ? 0 : trace.header.start_ns + stamp;
        trace.packets.push_back(p);
    }
    // Empty text, or text that stops before the packets heading, fails here; a heading with no
    // packets after it is a valid, empty trace.
    if (!in_packets)
        return std::unexpected(bad_line(number, "no packet list"));
    return trace;
}

Result<CaptureTrace> read_capture_trace(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(ErrorKind::NotFound, path.string() + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    Result<CaptureTrace> trace = parse_capture_trace(text.str());
    // A file that cannot be opened is reported as NotFound; parse errors keep their kind and get
    // the path prefixed.
    if (!trace)
        return fail(trace.error().kind, path.string() + ": " + trace.error().text);
    return trace;
}

}  // namespace kestrune
