#pragma once
// Times on the recording's timeline are nanoseconds from its start; positions
// are frames at a source's target rate.

#include <cstdint>

namespace kestrune {

inline constexpr std::int64_t NS_PER_SECOND = 1'000'000'000;

// Whole frames at `rate` in `ns`, rounded towards minus infinity.
[[nodiscard]] constexpr std::int64_t frames_in(std::int64_t ns, std::uint32_t rate) {
    std::int64_t whole = ns / NS_PER_SECOND;
    std::int64_t rest = ns % NS_PER_SECOND;
    if (rest < 0) {
        rest += NS_PER_SECOND;
        --whole;
    }
    return whole * rate + rest * static_cast<std::int64_t>(rate) / NS_PER_SECOND;
}

// The time at which frame `frame` at `rate` begins, rounded up, so that
// frames_in(ns_of(f)) == f.
[[nodiscard]] constexpr std::int64_t ns_of(std::int64_t frame, std::uint32_t rate) {
    if (rate == 0)
        return 0;
    std::int64_t whole = frame / rate;
    std::int64_t rest = frame % rate;
    if (rest < 0) {
        rest += rate;
        --whole;
    }
    return whole * NS_PER_SECOND + (rest * NS_PER_SECOND + rate - 1) / rate;
}

[[nodiscard]] constexpr double seconds_of(std::int64_t ns) {
    return static_cast<double>(ns) / 1e9;
}

}  // namespace kestrune
