#pragma once
// A simulated capture device: its own clock, a start, a dropout, a time
// switched off, and a model of how its packets are stamped and handed over.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "timeline_feed.hpp"

namespace kestrune::harness {

enum class StampModel {
    // As accurate as Windows gives: 0-3 ms after the capture; handed over 5 to
    // 15 ms after the packet's last frame.
    Accurate,
    // Stamped when a 10 ms read timer takes the packet: 0-10 ms late, from
    // packet to packet, in modes 5 ms apart whose weights shift over seconds.
    WineTimer,
    // Bluetooth-like: 20-40 ms late, and now and then a burst of 100-200 ms of
    // packets held back and read at once, stamped alike.
    Bluetooth,
    // No stamps at all (time empty); handed over as Accurate.
    None,
};

struct SimulatedDevice {
    std::string name;
    std::uint32_t rate = 48000;
    std::uint16_t channels = 2;
    double ppm = 0;  // how far its clock runs off the recording's
    std::chrono::nanoseconds start{0};
    // A dropout: from this device time on nothing is captured for 2 s.
    std::optional<std::chrono::nanoseconds> dropout_at;
    // Switched off at this real time for 5 s.
    std::optional<std::chrono::nanoseconds> off_at;
    StampModel stamps = StampModel::Accurate;
    std::uint32_t seed = 1;
};

inline constexpr std::chrono::seconds DROPOUT_LENGTH{2};
inline constexpr std::chrono::seconds OFF_LENGTH{5};

class SimulatedFeed final : public Feed {
public:
    explicit SimulatedFeed(SimulatedDevice device);

    std::string name() const override { return d_.name; }
    std::uint32_t rate() const override { return d_.rate; }
    std::uint16_t channels() const override { return d_.channels; }
    void start(std::shared_ptr<SampleBuffer> buffer) override { buffer_ = std::move(buffer); }
    void deliver(std::chrono::nanoseconds now, const ClockModel& clock) override;
    bool enabled(std::chrono::nanoseconds now) const override;
    const std::vector<double>& pulses_captured() const override { return pulses_; }
    std::vector<double> restarts() const override;

private:
    // Real time (ns) at which device frame n was captured.
    [[nodiscard]] double captured_ns(std::uint64_t n) const;
    [[nodiscard]] std::uint64_t dropout_frame() const;
    double random();                              // -1 .. 1
    double unit() { return (random() + 1) / 2; }  // 0 .. 1
    // How late the packet starting at real time t is stamped (ns).
    double lateness(double t);

    SimulatedDevice d_;
    std::shared_ptr<SampleBuffer> buffer_;
    std::uint64_t frame_ = 0;  // the next frame to hand over
    std::uint32_t seed_;
    // The packet being held until its hand-over: its stamp and hand-over time.
    bool pending_ = false;
    double pending_stamp_ = 0;
    double pending_due_ = 0;
    // WineTimer: the weight of the later mode glides from one value to the
    // next over a few seconds: (time, weight) at both ends of the glide.
    double glide_from_t_ = 0;
    double glide_to_t_ = 0;
    double weight_from_ = 0.5;
    double weight_to_ = 0.5;
    // Bluetooth: the burst in progress or next, as real times (ns).
    double burst_from_ = 0;
    double burst_to_ = 0;
    std::vector<double> pulses_;
};

}  // namespace kestrune::harness
