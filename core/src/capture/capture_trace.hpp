#pragma once
// A capture trace: the timing of every packet one capture stream read, and
// never its audio, so that a recording's clocks can be replayed through the
// processor away from the machine that made it. Text: a header of
// "key value" lines, then one line per packet with its times relative to the
// stream's start.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "io/file.hpp"

namespace kestrune {

// Names the folder the capture streams write their traces into; unset or
// empty, nothing is traced.
inline constexpr char CAPTURE_TRACE_ENV[] = "KESTRUNE_CAPTURE_TRACE";

struct CaptureTraceHeader {
    std::string source;  // "system-audio", "microphone" or "device"
    std::string device;  // the endpoint's name
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    bool loopback = false;
    // When the stream started, on the recording clock (nanoseconds).
    std::int64_t start_ns = 0;
    friend bool operator==(const CaptureTraceHeader&, const CaptureTraceHeader&) = default;
};

struct TracedPacket {
    std::int64_t read_ns = 0;    // when GetBuffer returned, on the recording clock
    std::int64_t stamp_ns = 0;   // the packet's performance-counter stamp; 0: none
    std::uint64_t position = 0;  // the device position of its first frame
    std::uint32_t frames = 0;
    std::uint32_t flags = 0;  // as WASAPI gave them (capture/packet_stamp.hpp)
    friend bool operator==(const TracedPacket&, const TracedPacket&) = default;
};

struct CaptureTrace {
    CaptureTraceHeader header;
    std::vector<TracedPacket> packets;
};

// Writes one stream's trace. Lines are gathered in memory and written a block
// at a time (at least twice a second), so that tracing costs the capture loop
// no file call per packet. Used by one capture thread only.
class CaptureTraceWriter {
public:
    [[nodiscard]] static Result<CaptureTraceWriter> create(FilePtr file,
                                                           const CaptureTraceHeader& header);
    CaptureTraceWriter(CaptureTraceWriter&&) noexcept = default;
    CaptureTraceWriter& operator=(CaptureTraceWriter&&) noexcept = default;
    // Writes out what is gathered, best-effort.
    ~CaptureTraceWriter();

    // Allocates nothing. After a failed write the trace stops quietly: the
    // recording matters more than its trace, and finish() reports the failure.
    void add(const TracedPacket& packet);
    [[nodiscard]] Result<void> finish();

private:
    CaptureTraceWriter(FilePtr file, std::int64_t start_ns);
    void flush();

    FilePtr file_;
    std::string pending_;
    std::int64_t start_ns_ = 0;
    std::int64_t flushed_at_ns_ = 0;
    std::optional<Error> failed_;
};

// The trace's file name in its folder: its source and its start, which no two
// streams of one machine share.
[[nodiscard]] std::filesystem::path capture_trace_path(const std::filesystem::path& folder,
                                                       const CaptureTraceHeader& header);

[[nodiscard]] Result<CaptureTrace> parse_capture_trace(std::string_view text);
[[nodiscard]] Result<CaptureTrace> read_capture_trace(const std::filesystem::path& path);

}  // namespace kestrune
