#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "capture/device_list_worker.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// Devices whose enumeration is slow until the test lets it finish, as a
// Bluetooth endpoint's can be; each enumeration names the devices as they
// are when it starts.
struct SlowDevices {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int enumerations = 0;
    int plugged = 0;  // how many devices are there now
    std::vector<DeviceList> delivered;

    DeviceList enumerate() {
        std::unique_lock lock(mutex);
        ++enumerations;
        DeviceList list;
        for (int i = 0; i < plugged; ++i)
            list.inputs.push_back({"Input " + std::to_string(i + 1)});
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        return list;
    }
    void deliver(DeviceList list) {
        std::lock_guard lock(mutex);
        delivered.push_back(std::move(list));
        changed.notify_all();
    }
    template <class Done>
    bool wait_for(Done done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, done);
    }
};

TEST(DeviceListWorker, ABurstOfNotificationsGivesOneMoreEnumerationWithTheLatestDevices) {
    SlowDevices devices;
    DeviceListWorker worker([&] { return devices.enumerate(); },
                            [&](DeviceList list) { devices.deliver(std::move(list)); });
    worker.notify();
    ASSERT_TRUE(devices.wait_for([&] { return devices.enumerations == 1; }));
    // Devices come one after another while the first enumeration hangs (a
    // notification that waited for it would hang here for good).
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard lock(devices.mutex);
            ++devices.plugged;
        }
        worker.notify();
    }
    {
        std::lock_guard lock(devices.mutex);
        devices.open = true;
        devices.changed.notify_all();
    }
    ASSERT_TRUE(devices.wait_for([&] { return devices.delivered.size() == 2; }));
    std::this_thread::sleep_for(100ms);  // nothing more follows
    std::lock_guard lock(devices.mutex);
    EXPECT_EQ(devices.enumerations, 2);
    ASSERT_EQ(devices.delivered.size(), 2u);
    EXPECT_TRUE(devices.delivered[0].inputs.empty());
    ASSERT_EQ(devices.delivered[1].inputs.size(), 200u);
    EXPECT_EQ(devices.delivered[1].inputs.back().name, "Input 200");
}

TEST(DeviceListWorker, EndsWhileIdleOrWaitsForTheEnumerationUnderWay) {
    {
        SlowDevices devices;
        DeviceListWorker worker([&] { return devices.enumerate(); },
                                [&](DeviceList list) { devices.deliver(std::move(list)); });
    }
    SlowDevices devices;
    {
        // Lets the enumeration finish once the worker is being destroyed.
        std::jthread open_later([&] {
            ASSERT_TRUE(devices.wait_for([&] { return devices.enumerations == 1; }));
            std::this_thread::sleep_for(100ms);
            std::lock_guard lock(devices.mutex);
            devices.open = true;
            devices.changed.notify_all();
        });
        DeviceListWorker worker([&] { return devices.enumerate(); },
                                [&](DeviceList list) { devices.deliver(std::move(list)); });
        worker.notify();
        ASSERT_TRUE(devices.wait_for([&] { return devices.enumerations == 1; }));
        worker.notify();  // asked for, never made
    }
    EXPECT_EQ(devices.enumerations, 1);
    EXPECT_EQ(devices.delivered.size(), 1u);
}

}  // namespace
}  // namespace kestrune
