#pragma once
// What the window asks of a running recording besides its sources: pause,
// resume and markers; and what the processor tells back, the time recorded.
// Shared by the Recorder (writes the requests) and the processor (reads them
// once per cycle and publishes the time), lock-free.

#include <atomic>
#include <cstdint>

namespace kestrune {

struct RecordingControl {
    // Every source is paused together while this is set: nothing is written
    // and the recording's time stands still.
    std::atomic<bool> paused{false};
    // Markers asked for so far; the processor places each new one where the
    // timeline is when it sees it, labelled "Marker " + its number.
    std::atomic<std::uint32_t> markers_requested{0};
    // The time recorded so far, in nanoseconds: the timeline without its
    // pauses and clock jumps. Written by the processor.
    std::atomic<std::int64_t> recorded_ns{0};
    // How much of the clock's time the clock jumps took out (the machine
    // slept), in nanoseconds. Written by the processor.
    std::atomic<std::int64_t> jumped_ns{0};

    static_assert(std::atomic<std::int64_t>::is_always_lock_free);
    static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
};

}  // namespace kestrune
