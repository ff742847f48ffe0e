/*
 * Replays a recorded capture trace as a feed: packets go to a chunker once the processor's clock
 * reaches their read times, carrying their recorded stamps and pulse audio made from each packet's
 * device position. Streams are replayed one after another in order of start, each with a chunker
 * of its own, and deliver keeps its place across calls in stream_ and packet_. set_clock turns
 * read times into restart times relative to the model's start.
 */
#include "trace_feed.hpp"

#include <algorithm>

#include "capture/packet_stamp.hpp"

namespace kestrune::harness {
namespace {

// A gap of more than a second between two reads of a stream counts as a stall and a restart.
constexpr std::int64_t STALL_NS = 1'000'000'000;

}  // namespace

TraceFeed::TraceFeed(std::string name, std::vector<CaptureTrace> streams)
    : name_(std::move(name)), streams_(std::move(streams)) {
    // stream_ then walks the streams in time; first_start_ns needs at least one stream.
    std::ranges::sort(streams_, {}, [](const CaptureTrace& t) { return t.header.start_ns; });
}

std::int64_t TraceFeed::first_start_ns() const {
    return streams_.front().header.start_ns;
}

std::int64_t TraceFeed::last_read_ns() const {
    std::int64_t last = first_start_ns();
    for (const CaptureTrace& t : streams_)
        if (!t.packets.empty())
            last = std::max(last, t.packets.back().read_ns);
    return last;
}

// Appended stream by stream in order of start, so the times are sorted only within each stream.
void TraceFeed::read_times(std::vector<std::int64_t>& out) const {
    for (const CaptureTrace& t : streams_)
        for (const TracedPacket& p : t.packets)
            out.push_back(p.read_ns);
}

// Read times are taken as readings of the model's clock, made real by subtracting its start only:
// start 5 s and a read at 7 s give 2 s.
void TraceFeed::set_clock(const ClockModel& clock) {
    restarts_.clear();
    const auto real = [&](std::int64_t ns) {
        return static_cast<double>(ns - clock.start.count());
    };
    for (const CaptureTrace& t : streams_) {
        for (std::size_t i = 0; i < t.packets.size(); ++i) {
            const TracedPacket& p = t.packets[i];
            // A stream starts, says it lost audio, or delivered nothing for
            // so long that the program or its device must have stalled.
            if (i == 0 || (p.flags & PACKET_DATA_DISCONTINUITY) ||
                p.read_ns - t.packets[i - 1].read_ns > STALL_NS)
                restarts_.push_back(real(p.read_ns));
        }
    }
}

void TraceFeed::deliver(std::chrono::nanoseconds now, const ClockModel& clock) {
    const std::int64_t reading = clock.at(now).count();
    while (stream_ < streams_.size()) {
        const CaptureTrace& t = streams_[stream_];
        const CaptureTraceHeader& h = t.header;
        if (!chunker_) {
            if (h.start_ns > reading)
                return;
            // Loopback streams chunk per packet and the others gather; a stream after the first is
            // joined to the one before across a gap.
            chunker_.emplace(h.loopback ? ChunkRule::PerPacket : ChunkRule::Gather,
                             SampleEncoding::F32, h.channels, h.rate, buffer_);
            if (stream_ > 0)
                chunker_->follow_gap();
        }
        for (; packet_ < t.packets.size(); ++packet_) {
            const TracedPacket& p = t.packets[packet_];
            // A packet not yet read by this reading ends the call and is retried next cycle.
            if (p.read_ns > reading)
                return;
            // Frames whose device position falls in a pulse get PULSE_LEVEL on every channel, e.g.
            // positions 0 to 95 of each second at 48000 Hz.
            data_.assign(static_cast<std::size_t>(p.frames) * h.channels, 0.0f);
            for (std::uint32_t f = 0; f < p.frames; ++f)
                if (pulse_at(p.position + f, h.rate))
                    std::fill_n(data_.begin() + static_cast<std::ptrdiff_t>(f) * h.channels,
                                h.channels, PULSE_LEVEL);
            // The audio is made up, so a silent packet carries pulses too.
            chunker_->on_packet(
                reinterpret_cast<const std::uint8_t*>(data_.data()), p.frames, false,
                stamp_of_packet(p.flags, static_cast<std::uint64_t>(p.stamp_ns / 100), p.read_ns));
        }
        // The stream has closed once the next one opens, or the recording ends.
        const bool next_open =
            stream_ + 1 < streams_.size() && streams_[stream_ + 1].header.start_ns <= reading;
        // A stream stays open until the next one has opened or the reading is 20 ms past the
        // latest read of any stream; only then is its chunker finished.
        if (!next_open && reading < last_read_ns() + 20'000'000)
            return;
        chunker_->finish();
        chunker_.reset();
        packet_ = 0;
        ++stream_;
    }
}

}  // namespace kestrune::harness
