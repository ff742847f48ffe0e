/*
 * Makes device names distinct for display and matches a recorded endpoint to the active ones:
 * suffixes tell namesakes apart, and the "N- " prefix is stripped before names are compared.
 */
#include "capture/device_names.hpp"

#include <map>
#include <set>

namespace kestrune {

std::vector<std::string> distinct_device_names(const std::vector<std::string>& names) {
    const std::set<std::string> given(names.begin(), names.end());
    std::set<std::string> taken;
    std::map<std::string, unsigned> next_suffix;
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const std::string& name : names) {
        std::string shown = name;
        // The first bearer of a name keeps it; later ones get the lowest suffix from that name's
        // counter that no device bears, so A, A (2), A becomes A, A (2), A (3).
        if (taken.contains(name)) {
            unsigned& k = next_suffix.try_emplace(name, 2).first->second;
            do {
                shown = name + " (" + std::to_string(k++) + ")";
            } while (given.contains(shown) || taken.contains(shown));
        }
        taken.insert(shown);
        out.push_back(std::move(shown));
    }
    return out;
}

}  // namespace kestrune

namespace kestrune {

std::string_view base_device_name(std::string_view name) {
    std::size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9')
        ++digits;
    // Needs at least one digit followed by "- ": "2-X" and "- X" come back whole.
    if (digits == 0 || name.substr(digits, 2) != "- ")
        return name;
    return name.substr(digits + 2);
}

std::optional<std::size_t> find_returning_device(const EndpointIdentity& wanted,
                                                 std::span<const EndpointIdentity> active) {
    for (std::size_t i = 0; i < active.size(); ++i)
        if (active[i].id == wanted.id)
            return i;
    const std::string_view base = base_device_name(wanted.name);
    // An unread container, or the built-in one, tells nothing, so only the name is tried.
    if (!wanted.container_id.empty() && wanted.container_id != BUILT_IN_CONTAINER_ID) {
        std::vector<std::size_t> same_container;
        for (std::size_t i = 0; i < active.size(); ++i)
            if (active[i].container_id == wanted.container_id)
                same_container.push_back(i);
        // A lone endpoint in the container is taken whatever its name.
        if (same_container.size() == 1)
            return same_container.front();
        for (std::size_t i : same_container)
            if (base_device_name(active[i].name) == base)
                return i;
    }
    for (std::size_t i = 0; i < active.size(); ++i)
        if (base_device_name(active[i].name) == base)
            return i;
    return std::nullopt;
}

}  // namespace kestrune
