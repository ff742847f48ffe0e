#include "timeline/clock_follower.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrune {
namespace {

// Stamps are binned by input position; the least of each bin is one point
// of the lower envelope. Half a second holds tens of packets, enough for
// one of them to have come nearly on time.
constexpr double BIN_SECONDS = 0.5;
// This many of the latest bins, all far off the line on one side, say that
// the stamps moved.
constexpr std::size_t SHIFT_BINS = 4;
// Until the slope is known, the bin being filled places the line once it
// holds this many stamps.
constexpr int OPEN_BIN_POINTS = 8;
// The slope needs this many bins (a second) before it says anything.
constexpr std::size_t MIN_SLOPE_BINS = 2;
// The rate counts as known once its standard error is this small, or small
// against how far it is from the rate in use; learnt once it is smaller
// still over at least MIN_LEARN_SECONDS (or after LEARN_SECONDS in any case).
constexpr double RATE_KNOWN_ERROR = 50e-6;
constexpr double LEARNT_ERROR = 15e-6;
constexpr double MIN_LEARN_SECONDS = 3.0;
// The pitch budget: how far the position correction may take the ratio from
// the rate, and how fast the ratio may move at all, while learning and once
// learnt. The correction's gain follows how well the stamps place the line.
constexpr double CORRECTION_LEARNING = 450e-6;
constexpr double CORRECTION_LEARNT = 40e-6;
constexpr double SLEW_LEARNING = 2000e-6;  // per second
constexpr double SLEW_LEARNT = 10e-6;
constexpr double GAIN_MIN = 0.01;  // per second
constexpr double GAIN_MAX_LEARNING = 0.5;
constexpr double GAIN_MAX_LEARNT = 0.1;
// Stamps are never taken as better than this (seconds).
constexpr double MIN_NOISE_SECONDS = 2e-5;
// The spread of normally distributed values from their median absolute deviation.
constexpr double MAD_TO_SIGMA = 1.4826;

double median(double* v, std::size_t n) {
    double* m = v + n / 2;
    std::nth_element(v, m, v + n);
    return *m;
}

}  // namespace

double ClockFollower::noise(double spread) const {
    // Bins that agree exactly say only that the stamps are coarse: the
    // spread is at least what their resolution hides.
    return std::max({spread, resolution_ / std::sqrt(12.0), MIN_NOISE_SECONDS});
}

void ClockFollower::reset() {
    prior_ = 1;
    slope_ = 1;
    ratio_ = 1;
    resolution_ = 0;
    rate_known_ = false;
    learnt_ = false;
    learning_seconds_ = 0;
    new_stretch();
}

void ClockFollower::new_stretch() {
    prior_ = rate();
    first_ = 0;
    count_ = 0;
    open_.reset();
    intercept_ = 0;
    spread_ = 0;
    fitted_ = false;
}

void ClockFollower::observe(double x, double stamp) {
    const auto index = static_cast<std::int64_t>(std::floor(x / BIN_SECONDS));
    if (open_ && index != open_index_)
        close_bin();
    const double s = rate();
    ++open_count_;
    if (!open_) {
        open_index_ = index;
        open_ = Point{x, stamp};
        open_count_ = 1;
    } else if (stamp - s * x < open_->y - s * open_->x) {
        open_ = Point{x, stamp};
    }
}

void ClockFollower::close_bin() {
    if (count_ == MAX_BINS) {
        first_ = (first_ + 1) % MAX_BINS;
        --count_;
    }
    bins_[(first_ + count_) % MAX_BINS] = *open_;
    ++count_;
    open_.reset();
    fit();
}

void ClockFollower::fit() {
    const auto at = [this](std::size_t i) -> const Point& {
        return bins_[(first_ + i) % MAX_BINS];
    };
    const std::size_t k = count_;
    double slope = rate();
    double slope_error = 1;
    if (k >= MIN_SLOPE_BINS) {
        // A first line from the median of slopes between bins half the window
        // apart (a few bins far off the envelope move it little), then least
        // squares over the bins near it.
        const std::size_t h = k / 2;
        const std::size_t pairs = k - h;
        for (std::size_t i = 0; i < pairs; ++i)
            scratch_[i] = (at(i + h).y - at(i).y) / (at(i + h).x - at(i).x);
        slope = median(scratch_.data(), pairs);
        double spread = 0;
        for (int round = 0; round < 2; ++round) {
            for (std::size_t i = 0; i < k; ++i)
                scratch_[i] = at(i).y - slope * at(i).x;
            const double a = median(scratch_.data(), k);
            for (std::size_t i = 0; i < k; ++i)
                scratch_[i] = std::fabs(at(i).y - slope * at(i).x - a);
            spread = MAD_TO_SIGMA * median(scratch_.data(), k);
            const double keep = std::max(3 * spread, 1e-5);
            double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (std::size_t i = 0; i < k; ++i) {
                const Point& p = at(i);
                if (std::fabs(p.y - slope * p.x - a) > keep)
                    continue;
                n += 1;
                sx += p.x;
                sy += p.y;
                sxx += p.x * p.x;
                sxy += p.x * p.y;
            }
            const double d = n * sxx - sx * sx;
            if (n >= 3 && d > 0)
                slope = (n * sxy - sx * sy) / d;
        }
        const double span = at(k - 1).x - at(0).x;
        slope_error =
            span > 0 ? noise(spread) * std::sqrt(12.0 / static_cast<double>(k)) / span : 1;
        if (!rate_known_ &&
            (slope_error <= RATE_KNOWN_ERROR || slope_error <= std::fabs(slope - prior_) / 4)) {
            rate_known_ = true;
            just_known_ = true;
        }
        if (rate_known_)
            slope_ = slope;
        slope_error_ = slope_error;
        if (rate_known_ && slope_error <= LEARNT_ERROR &&
            static_cast<double>(k) * BIN_SECONDS >= MIN_LEARN_SECONDS &&
            std::fabs(ratio_ - slope) <= CORRECTION_LEARNT)
            learnt_ = true;
    }
    const double s = rate();
    for (std::size_t i = 0; i < k; ++i)
        scratch_[i] = at(i).y - s * at(i).x;
    intercept_ = median(scratch_.data(), k);
    if (k > SHIFT_BINS) {
        // The latest bins all far off the line on one side: the stamps have
        // moved (audio lost without a mark, a driver that changed its
        // delay). The line moves with them, so that the placement follows
        // by one step rather than a median that takes half a window.
        double least = INFINITY, most = -INFINITY;
        for (std::size_t i = k - SHIFT_BINS; i < k; ++i) {
            const double r = at(i).y - s * at(i).x - intercept_;
            least = std::min(least, r);
            most = std::max(most, r);
        }
        const double shift = least > STEP_THRESHOLD_SECONDS   ? least
                             : most < -STEP_THRESHOLD_SECONDS ? most
                                                              : 0;
        if (shift != 0) {
            for (std::size_t i = 0; i + SHIFT_BINS < k; ++i)
                bins_[(first_ + i) % MAX_BINS].y += shift;
            intercept_ += shift;
        }
    }
    for (std::size_t i = 0; i < k; ++i)
        scratch_[i] = std::fabs(scratch_[i] - intercept_);
    spread_ = k > 1 ? MAD_TO_SIGMA * median(scratch_.data(), k) : 0;
    fitted_ = true;
}

std::optional<double> ClockFollower::error(double x, double placed) const {
    if (fitted_ && rate_known_)
        return line(x) - placed;
    // Until the slope is known, a line drawn from old bins at the nominal
    // slope drifts off as fast as the device does: the latest envelope says
    // more.
    const auto at = [this](std::size_t i) -> const Point& {
        return bins_[(first_ + i) % MAX_BINS];
    };
    std::optional<Point> latest;
    if (open_ && open_count_ >= OPEN_BIN_POINTS)
        latest = open_;
    else if (count_ > 0)
        latest = at(count_ - 1);
    else
        latest = open_;
    if (!latest)
        return std::nullopt;
    return latest->y + rate() * (x - latest->x) - placed;
}

std::optional<double> ClockFollower::implied_offset() const {
    if (!rate_known_ || slope_ <= 0)
        return std::nullopt;
    return 1 / slope_ - 1;
}

double ClockFollower::advance(double x, double placed, double dt, double pending) {
    learning_seconds_ += dt;
    if (!learnt_ && learning_seconds_ >= LEARN_SECONDS) {
        learnt_ = true;
        if (count_ >= MIN_SLOPE_BINS && !rate_known_) {
            rate_known_ = true;
            just_known_ = true;
        }
    }
    // While learning, what the rate may still be off takes its share of the
    // budget.
    const double budget =
        learnt_
            ? CORRECTION_LEARNT
            : std::max(CORRECTION_LEARNT, CORRECTION_LEARNING - (rate_known_ ? slope_error_ : 0));
    double correction = 0;
    if (std::optional<double> e = error(x, placed)) {
        // How well the line is placed: the spread of its bins over their
        // number's root. Good stamps get a quick correction, poor ones a slow one.
        const double placing = 1.25 * noise(spread_) /
                               std::sqrt(static_cast<double>(std::max<std::size_t>(count_, 1)));
        const double gain = std::clamp(budget / (4 * placing), GAIN_MIN,
                                       learnt_ ? GAIN_MAX_LEARNT : GAIN_MAX_LEARNING);
        correction = std::clamp(gain * (*e - pending), -budget, budget);
    }
    const double target = rate() + correction;
    if (std::exchange(just_known_, false)) {
        // The rate has just become known: the source goes to it at once, and
        // from then on only slowly.
        ratio_ = target;
    } else {
        const double slew = (learnt_ ? SLEW_LEARNT : SLEW_LEARNING) * dt;
        ratio_ += std::clamp(target - ratio_, -slew, slew);
    }
    return ratio_;
}

}  // namespace kestrune
