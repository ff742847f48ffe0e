#pragma once
// Keeps the window's device list current without the window enumerating
// devices: a notification wakes one worker thread, which enumerates and hands
// the list over. A burst of notifications gives one enumeration, or two when
// it comes while one runs; notifying never waits for an enumeration.

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "capture/capture_backend.hpp"

namespace kestrune {

struct DeviceList {
    std::vector<RenderEndpointEntry> renders;  // outputs other than the default
    std::vector<InputDeviceEntry> inputs;      // inputs other than the default
};

// Both lists from the backend, as the device list shows them.
[[nodiscard]] DeviceList enumerate_devices(CaptureBackend& backend);

class DeviceListWorker {
public:
    using Enumerate = std::function<DeviceList()>;
    using Deliver = std::function<void(DeviceList)>;

    // Both run on the worker's thread.
    DeviceListWorker(Enumerate enumerate, Deliver deliver);
    DeviceListWorker(const DeviceListWorker&) = delete;
    DeviceListWorker& operator=(const DeviceListWorker&) = delete;
    // Waits for an enumeration under way; one only asked for is not made.
    ~DeviceListWorker();

    // From any thread, lock-free: the devices may have changed.
    void notify();

private:
    void run();

    Enumerate enumerate_;
    Deliver deliver_;
    // Counts notifications; the worker enumerates when it has not seen the
    // latest. The top value means stop.
    std::atomic<std::uint64_t> asked_{0};
    std::thread thread_;

    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};

}  // namespace kestrune
