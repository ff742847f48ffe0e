#pragma once
// A source replayed from its capture traces: every packet goes through the
// real PacketChunker at the cycle after it was read, with its stamp and
// flags, carrying pulses on its device's clock (its device positions).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_trace.hpp"
#include "capture/packet_chunker.hpp"
#include "timeline_feed.hpp"

namespace kestrune::harness {

class TraceFeed final : public Feed {
public:
    // streams: the traces of one source in one recording, in the order they
    // were opened (a reopened device gives a second); never empty.
    TraceFeed(std::string name, std::vector<CaptureTrace> streams);

    std::string name() const override { return name_; }
    std::uint32_t rate() const override { return streams_.front().header.rate; }
    std::uint16_t channels() const override { return streams_.front().header.channels; }
    void start(std::shared_ptr<SampleBuffer> buffer) override { buffer_ = std::move(buffer); }
    void deliver(std::chrono::nanoseconds now, const ClockModel& clock) override;
    const std::vector<double>& pulses_captured() const override { return no_truth_; }
    std::vector<double> restarts() const override { return restarts_; }

    // The earliest stream start and the last read, on the traces' clock (ns).
    [[nodiscard]] std::int64_t first_start_ns() const;
    [[nodiscard]] std::int64_t last_read_ns() const;
    // Appends when every packet was read, on the traces' clock (ns).
    void read_times(std::vector<std::int64_t>& out) const;
    // Must be called once the harness clock is known: restarts are real times.
    void set_clock(const ClockModel& clock);

private:
    std::string name_;
    std::vector<CaptureTrace> streams_;
    std::shared_ptr<SampleBuffer> buffer_;
    std::size_t stream_ = 0;
    std::size_t packet_ = 0;
    std::optional<PacketChunker> chunker_;
    std::vector<float> data_;
    std::vector<double> restarts_;
    std::vector<double> no_truth_;
};

}  // namespace kestrune::harness
