#include "capture/device_list_worker.hpp"

#include <limits>
#include <system_error>
#include <utility>

namespace kestrune {
namespace {

constexpr std::uint64_t STOP = std::numeric_limits<std::uint64_t>::max();

}  // namespace

DeviceList enumerate_devices(CaptureBackend& backend) {
    return {backend.list_render_endpoints(), backend.list_input_devices()};
}

DeviceListWorker::DeviceListWorker(Enumerate enumerate, Deliver deliver)
    : enumerate_(std::move(enumerate)), deliver_(std::move(deliver)) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // The list then stays as it was shown last.
    }
}

DeviceListWorker::~DeviceListWorker() {
    asked_.store(STOP);
    asked_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

void DeviceListWorker::notify() {
    std::uint64_t now = asked_.load();
    // Never past STOP: a notification during destruction changes nothing.
    while (now != STOP && !asked_.compare_exchange_weak(now, now + 1)) {
    }
    asked_.notify_one();
}

void DeviceListWorker::run() {
    std::uint64_t seen = 0;
    for (;;) {
        asked_.wait(seen);
        const std::uint64_t now = asked_.load();
        if (now == STOP)
            return;
        // Whatever came until here is covered by this enumeration.
        seen = now;
        deliver_(enumerate_());
    }
}

}  // namespace kestrune
