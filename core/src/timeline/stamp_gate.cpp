#include "timeline/stamp_gate.hpp"

#include <cmath>

namespace kestrune {
namespace {

// Stamps that fail this many times in a row (or are missing) make the
// source one placed by arrival; a single bad one only goes unused.
constexpr int FAILURES_TO_DISTRUST = 8;

}  // namespace

std::optional<double> StampGate::check(std::optional<double> stamp, double now) {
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
                            *stamp > now + STAMP_AHEAD_SECONDS ||
                            (previous_ && *stamp < *previous_ - STAMP_BACKWARDS_SECONDS);
    if (impossible) {
        ++untrusted_;
        if (++failed_in_row_ >= FAILURES_TO_DISTRUST)
            by_arrival_ = true;
        return std::nullopt;
    }
    failed_in_row_ = 0;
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
    missing_in_row_ = 0;
    by_arrival_ = false;
}

}  // namespace kestrune
