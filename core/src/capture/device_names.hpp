#pragma once
// Names under which devices are shown and found. Two endpoints may bear the
// same friendly name (two identical headsets); each must still be listed and
// started on its own.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// The names in the same order, each repeated one followed by " (2)", " (3)"
// and so on by its place among its namesakes, skipping any that another
// device already bears.
[[nodiscard]] std::vector<std::string> distinct_device_names(const std::vector<std::string>& names);

// The name without the "N- " Windows puts before a device that came back
// under a new endpoint ("2- USB Headset" is "USB Headset").
[[nodiscard]] std::string_view base_device_name(std::string_view name);

// Who an endpoint is, as the system tells it.
struct EndpointIdentity {
    std::string id;
    std::string container_id;  // empty when unreadable
    std::string name;          // friendly name as the system gives it
};

// The container of built-in devices: every endpoint of the computer itself
// is in it, so it tells none of them apart.
inline constexpr std::string_view BUILT_IN_CONTAINER_ID = "{00000000-0000-0000-FFFF-FFFFFFFFFFFF}";

// Which active endpoint is the device that was recorded: the one with its
// identifier; else, in its container (a USB device moved to another port
// keeps it), the only endpoint or the one with its base name; else the first
// with its base name. None when nothing matches.
[[nodiscard]] std::optional<std::size_t> find_returning_device(
    const EndpointIdentity& wanted, std::span<const EndpointIdentity> active);

}  // namespace kestrune
