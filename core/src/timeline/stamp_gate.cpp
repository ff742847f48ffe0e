#include "timeline/stamp_gate.hpp"

#include <cmath>

namespace kestrune {
namespace {

// Stamps that fail this many times in a row (or are missing) make the
// source one placed by arrival; a single bad one only goes unused.
constexpr int FAILURES_TO_DISTRUST = 8;
constexpr int AHEAD_TO_DISTRUST = 200;

}  // namespace

std::optional<double> StampGate::check(std::optional<double> stamp, double latest) {
    if (by_arrival_) {
        ++untrusted_;
        return std::nullopt;
    }
    if (!stamp) {
        ++untrusted_;
        if (++missing_in_row_ >= FAILURES_TO_DISTRUST)
            by_arrival_ = true;
        return std::nullopt;
    }
    missing_in_row_ = 0;
    const bool impossible = *stamp < -STAMP_BEFORE_START_SECONDS ||
                            (previous_ && *stamp < *previous_ - STAMP_BACKWARDS_SECONDS);
    // Chunks read together often share the stamp of the last one's read:
    // the earlier ones' stamps are after they arrived, which says only that
    // they came in a burst; stamps that do so all the time are from another
    // clock.
    const bool ahead = *stamp > latest + STAMP_AHEAD_SECONDS;
    if (impossible || ahead) {
        ++untrusted_;
        if (impossible ? ++failed_in_row_ >= FAILURES_TO_DISTRUST
                       : ++ahead_in_row_ >= AHEAD_TO_DISTRUST) {
            by_arrival_ = true;
        }
        return std::nullopt;
    }
    failed_in_row_ = 0;
    ahead_in_row_ = 0;
    previous_ = stamp;
    return stamp;
}

void StampGate::rate_implied(double off) {
    if (std::fabs(off) > STAMP_RATE_LIMIT)
        by_arrival_ = true;
}

void StampGate::reset() {
    previous_.reset();
    failed_in_row_ = 0;
    ahead_in_row_ = 0;
    missing_in_row_ = 0;
    by_arrival_ = false;
}

}  // namespace kestrune
