#pragma once
// A span of time as the window shows it.

#include <cstdint>
#include <string>

namespace kestrune {

// "0m 7s", "1h 2m 5s".
[[nodiscard]] std::string span_text(std::uint64_t secs);

}  // namespace kestrune
