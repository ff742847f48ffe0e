#pragma once
// A capture that outlives its device. When the device goes away, fails to
// open, or keeps failing for PERSISTENT_ERROR_TIME, the source is marked lost
// and its device is tried again every LOST_RETRY_INTERVAL; a source that
// records the default device moves to the new default as soon as it changes.
// The platform opens, waits on and drains streams; this decides when.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/cycle_clock.hpp"

namespace kestrune {

inline constexpr std::chrono::milliseconds FOLLOW_POLL_INTERVAL{3};
// The longest a stream that signals its packets is waited on: a loopback
// stream on a silent endpoint, or on Windows before 10, signals nothing, and
// the loop must still drain it, follow the default and see a stop.
inline constexpr std::chrono::milliseconds FOLLOW_WAIT_TIMEOUT{20};
inline constexpr std::chrono::seconds LOST_RETRY_INTERVAL{2};
// Capture calls failing without a break for this long mean a source that
// records nothing: it is treated as lost, reopened and retried.
inline constexpr std::chrono::milliseconds PERSISTENT_ERROR_TIME{500};

// What a running capture tells the recording about its device; shared between
// the capture thread (writer) and the window's thread (reader).
struct CaptureHealth {
    std::atomic<bool> lost{false};
    // Times delivery broke off: the device went away, or the default moved.
    std::atomic<std::uint32_t> gaps{0};
    // Samples that arrived as NaN or infinity and were recorded as silence.
    std::atomic<std::uint64_t> non_finite{0};
};

enum class PumpResult {
    Ok,      // what the device delivered (perhaps nothing) was handed over
    Failed,  // a capture call failed; the next pump may succeed
    Gone,    // the device is gone: this stream will deliver nothing again
};

// One open stream of a device.
class DeviceStream {
public:
    virtual ~DeviceStream() = default;
    // Hands over what the device delivered since the last call.
    [[nodiscard]] virtual PumpResult pump() = 0;
    // Blocks until the device has packets, or at most timeout; false when the
    // stream cannot signal (the loop then sleeps its poll interval instead).
    virtual bool wait(std::chrono::nanoseconds /*timeout*/) { return false; }
    // Called once before the stream is dropped for failing persistently.
    virtual void failed_persistently() {}
};

class DeviceOpener {
public:
    virtual ~DeviceOpener() = default;
    // Opens the device the source records as things are now: the default
    // device, whichever that is; a named device by its identifier, then by
    // its name. Null when it is not there.
    [[nodiscard]] virtual std::unique_ptr<DeviceStream> open() = 0;
    // True when the default device has changed since the last call; always
    // false for a source that records a named device.
    [[nodiscard]] virtual bool default_changed() = 0;
    // Blocks for at most timeout while no stream is open, returning early on
    // a stop; false when it cannot (the loop then sleeps its poll interval).
    virtual bool wait(std::chrono::nanoseconds /*timeout*/) { return false; }
};

// Pumps stream whenever it signals (at least every FOLLOW_WAIT_TIMEOUT), or
// every poll interval when it cannot, until stop is set, reopening as the
// device comes and goes. stream may be null (the device is not there yet, or
// failed to open): the source starts lost and is tried at once.
void follow_device(DeviceOpener& opener, std::unique_ptr<DeviceStream> stream,
                   const std::atomic<bool>& stop, CaptureHealth& health, CycleClock& clock,
                   std::chrono::nanoseconds poll = FOLLOW_POLL_INTERVAL);

// The same on the steady clock with plain sleeps.
void follow_device(DeviceOpener& opener, std::unique_ptr<DeviceStream> stream,
                   const std::atomic<bool>& stop, CaptureHealth& health,
                   std::chrono::nanoseconds poll = FOLLOW_POLL_INTERVAL);

}  // namespace kestrune
