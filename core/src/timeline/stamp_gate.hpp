#pragma once
// Whether a source's timestamps can be true. A stamp before the recording
// (by more than a device could have held), after its audio had arrived, or
// running backwards is not trusted; nor is a source whose stamps imply a
// clock more than 1% off. A source whose stamps keep failing, or that has
// none, is placed by the arrival of its audio instead.

#include <cstdint>
#include <optional>

namespace kestrune {

// How far before the recording's start a stream's first audio may have been
// captured: what a capture buffer holds.
inline constexpr double STAMP_BEFORE_START_SECONDS = 2.5;
// A stamp may be this much after its chunk had arrived, for the rounding of
// times and rates.
inline constexpr double STAMP_AHEAD_SECONDS = 0.005;
inline constexpr double STAMP_BACKWARDS_SECONDS = 0.1;
// Stamps implying a clock further off than this are not believed.
inline constexpr double STAMP_RATE_LIMIT = 0.01;

class StampGate {
public:
    // The stamp of a chunk (timeline seconds), checked against the latest it
    // can have been taken (when the chunk had arrived); empty when it is not
    // to be trusted (or there was none). Every chunk goes through here once.
    [[nodiscard]] std::optional<double> check(std::optional<double> stamp, double latest);
    // The source's stamps imply a clock this far off (0.02: 2% fast).
    void rate_implied(double off);
    // A new stream of the source (another device or format): trust afresh.
    void reset();

    // Placed by arrival from now on.
    [[nodiscard]] bool by_arrival() const { return by_arrival_; }
    [[nodiscard]] std::uint64_t untrusted() const { return untrusted_; }

private:
    std::optional<double> previous_;
    int failed_in_row_ = 0;
    int ahead_in_row_ = 0;
    int missing_in_row_ = 0;
    bool by_arrival_ = false;
    std::uint64_t untrusted_ = 0;
};

}  // namespace kestrune
