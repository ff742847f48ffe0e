#pragma once
// What the timeline harness drives the processor with: a clock that moves in
// cycles and may jump, and feeds, each one source that hands the processor
// chunks with their stamps at the simulated times a capture would.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_buf/sample_buffer.hpp"

namespace kestrune::harness {

// Every feed sends a pulse of PULSE_FRAMES_DIVISOR-th of a second (2 ms) at
// PULSE_LEVEL once per second of its device's own clock: frames n with
// n mod rate < rate / PULSE_FRAMES_DIVISOR.
inline constexpr float PULSE_LEVEL = 0.5f;
inline constexpr std::uint32_t PULSE_FRAMES_DIVISOR = 500;

[[nodiscard]] inline bool pulse_at(std::uint64_t device_frame, std::uint32_t rate) {
    return device_frame % rate < rate / PULSE_FRAMES_DIVISOR;
}

// The clock moves by leaps (the machine slept) or back: every reading from
// `at` on (simulated real time since the start) is off by `by` more.
struct ClockJump {
    std::chrono::nanoseconds at{0};
    std::chrono::nanoseconds by{0};
};

// Simulated real time against the processor's clock.
struct ClockModel {
    std::chrono::nanoseconds start{0};  // the clock's reading at real time 0
    std::vector<ClockJump> jumps;       // in the order of `at`

    [[nodiscard]] std::chrono::nanoseconds at(std::chrono::nanoseconds real) const {
        std::chrono::nanoseconds t = start + real;
        for (const ClockJump& j : jumps)
            if (real >= j.at)
                t += j.by;
        return t;
    }
    [[nodiscard]] std::int64_t at_ns(double real_ns) const {
        return at(std::chrono::nanoseconds(static_cast<std::int64_t>(real_ns))).count();
    }
};

class Feed {
public:
    virtual ~Feed() = default;

    [[nodiscard]] virtual std::string name() const = 0;  // its stem's name
    [[nodiscard]] virtual std::uint32_t rate() const = 0;
    [[nodiscard]] virtual std::uint16_t channels() const = 0;

    // Once, before the first delivery: the processor's buffer for this source.
    virtual void start(std::shared_ptr<SampleBuffer> buffer) = 0;
    // Hands over everything the capture would have handed over by real time
    // `now` (the processor's clock then reads clock.at(now)).
    virtual void deliver(std::chrono::nanoseconds now, const ClockModel& clock) = 0;
    // Whether the source is switched on at real time `now`.
    [[nodiscard]] virtual bool enabled(std::chrono::nanoseconds /*now*/) const { return true; }

    // When each pulse handed over while the source was on was really captured
    // (real nanoseconds), in order; empty where the truth is not known (a
    // trace knows only its device's clock).
    [[nodiscard]] virtual const std::vector<double>& pulses_captured() const = 0;
    // Real times (nanoseconds) at which the source starts afresh without
    // missing a pulse (a short stall, a reopened stream); longer breaks show
    // in the stem as missing pulses.
    [[nodiscard]] virtual std::vector<double> restarts() const { return {}; }
};

using FeedPtr = std::unique_ptr<Feed>;

}  // namespace kestrune::harness
