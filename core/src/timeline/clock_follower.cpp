#include "timeline/clock_follower.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrune {
namespace {

// Stamps are binned by input position; a low percentile of each bin is one
// point of the lower envelope (not the least: now and then a stamp comes
// early too). Half a second holds tens of packets, enough for some to have
// come nearly on time.
constexpr double BIN_SECONDS = 0.5;
constexpr std::size_t BIN_PERCENTILE_DIVISOR = 10;
// Bins further apart than this (after the slope) belong to different modes
// of the stamps; the line sits on the lowest mode that this many bins share.
constexpr double MODE_GAP_SECONDS = 0.0010;
constexpr std::size_t MIN_MODE_BINS = 3;
// The spread of the bins is known from this many more than their modes;
// until then it counts as at least UNPROVEN_SPREAD_SECONDS.
constexpr std::size_t MIN_SPREAD_BINS = 2;
constexpr double UNPROVEN_SPREAD_SECONDS = 0.0005;
// A learnt slope gives way to a fit this many standard errors from it only
// once fits have said so for this many bins in a row.
constexpr double GATE_SIGMAS = 4;
constexpr std::size_t MAX_REJECTED_FITS = 20;
// Until the slope is known, the bin being filled places the line once it
// holds this many stamps.
constexpr std::size_t OPEN_BIN_POINTS = 8;
// The slope needs this many bins (a second) before it says anything.
constexpr std::size_t MIN_SLOPE_BINS = 2;
// The rate counts as known once its standard error is this small, or small
// against how far it is from the rate in use; learnt once it is smaller
// still over at least MIN_LEARN_SECONDS (or after LEARN_SECONDS in any case).
constexpr double RATE_KNOWN_ERROR = 50e-6;
constexpr double LEARNT_ERROR = 15e-6;
constexpr double MIN_LEARN_SECONDS = 3.0;
// A rate this well known may say that the stamps cannot be true.
constexpr double IMPLIED_ERROR = 1e-3;
constexpr std::size_t IMPLIED_BINS = 20;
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

// The value below which `share` of v lies; v is reordered.
double quantile(double* v, std::size_t n, double share) {
    double* m = v + std::min(n - 1, static_cast<std::size_t>(share * static_cast<double>(n)));
    std::nth_element(v, m, v + n);
    return *m;
}

double median(double* v, std::size_t n) {
    return quantile(v, n, 0.5);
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
    prior_error_ = rate_known_ ? slope_error_ : 1;
    first_ = 0;
    count_ = 0;
    open_count_ = 0;
    intercept_ = 0;
    spread_ = 0;
    fitted_ = false;
    rejected_ = 0;
}

void ClockFollower::observe(double x, double stamp) {
    const auto index = static_cast<std::int64_t>(std::floor(x / BIN_SECONDS));
    if (open_count_ > 0 && index != open_index_)
        close_bin();
    if (open_count_ == 0) {
        open_index_ = index;
        open_x_ = x;
        open_slope_ = rate();
    }
    if (open_count_ < MAX_BIN_STAMPS)
        open_[open_count_++] = stamp - open_slope_ * (x - open_x_);
}

void ClockFollower::shift(double seconds) {
    for (std::size_t i = 0; i < count_; ++i)
        bins_[(first_ + i) % MAX_BINS].y += seconds;
    for (std::size_t i = 0; i < open_count_; ++i)
        open_[i] += seconds;
    intercept_ += seconds;
    for (std::size_t m = 0; m < mode_count_; ++m)
        modes_[m].mean_y += seconds;
}

void ClockFollower::close_bin() {
    if (count_ == MAX_BINS) {
        first_ = (first_ + 1) % MAX_BINS;
        --count_;
    }
    const double low =
        quantile(open_.data(), open_count_, 1.0 / static_cast<double>(BIN_PERCENTILE_DIVISOR));
    bins_[(first_ + count_) % MAX_BINS] = Point{open_x_, low};
    ++count_;
    open_count_ = 0;
    fit();
}

void ClockFollower::fit() {
    const std::size_t k = count_;
    // The modes are told apart by their distance from a line at the rate in
    // use: the device's rate is far better known than any slope a few bins
    // could give.
    double slope = rate();
    // Then one slope through every mode of the bins at once, each mode with
    // its own intercept: a read timer's stamps fall into modes milliseconds
    // apart whose weights shift for seconds, and a bin that changes mode
    // must not tilt the line. The line is placed on the lowest mode that
    // enough bins share, the one nearest to the capture.
    for (int round = 0; round < 3; ++round) {
        group_modes(slope);
        double sxx = 0, sxy = 0;
        for (std::size_t m = 0; m < mode_count_; ++m) {
            // A mode of a bin or two is a hiccup, not a mode.
            const Mode& mode = modes_[m];
            if (mode.count < std::min(k, MIN_MODE_BINS))
                continue;
            for (std::size_t j = mode.first; j < mode.first + mode.count; ++j) {
                const Point& p = bin(order_[j]);
                sxx += (p.x - mode.mean_x) * (p.x - mode.mean_x);
                sxy += (p.x - mode.mean_x) * (p.y - mode.mean_y);
            }
        }
        slope_fit_sxx_ = sxx;
        if (k >= MIN_SLOPE_BINS && sxx > 0)
            slope = sxy / sxx;
    }
    group_modes(slope);
    // The spread of the bins about their modes, and the lowest mode that
    // holds enough of them. Only modes that the slope went through count: a
    // bin alone in its mode sits on it exactly and says nothing, and each
    // mode's intercept takes one bin's worth of freedom.
    std::size_t used = 0, used_modes = 0;
    for (std::size_t m = 0; m < mode_count_; ++m) {
        const Mode& mode = modes_[m];
        if (mode.count < std::min(k, MIN_MODE_BINS))
            continue;
        ++used_modes;
        for (std::size_t j = mode.first; j < mode.first + mode.count; ++j) {
            const Point& p = bin(order_[j]);
            scratch_[used++] = std::fabs(p.y - mode.mean_y - slope * (p.x - mode.mean_x));
        }
    }
    const bool proven = used >= used_modes + MIN_SPREAD_BINS;
    double spread = 0;
    if (used > used_modes + 1) {
        spread = MAD_TO_SIGMA * median(scratch_.data(), used) *
                 std::sqrt(static_cast<double>(used) / static_cast<double>(used - used_modes - 1));
    }
    // Until enough bins show how good the stamps are, they are taken for no
    // better than a read timer's: a rate from two lucky bins is not known.
    const double shown = proven ? spread : std::max(spread, UNPROVEN_SPREAD_SECONDS);
    double slope_error = slope_fit_sxx_ > 0 ? noise(shown) / std::sqrt(slope_fit_sxx_) : 1;
    if (prior_error_ < 1 && slope_error < 1) {
        // A stretch after lost audio starts from what the one before had
        // learnt, and its own bins weigh in as they become as good.
        const double w = 1 / (slope_error * slope_error);
        const double wp = 1 / (prior_error_ * prior_error_);
        slope = (slope * w + prior_ * wp) / (w + wp);
        slope_error = 1 / std::sqrt(w + wp);
    }
    if (k >= MIN_SLOPE_BINS) {
        if (!rate_known_ &&
            (slope_error <= RATE_KNOWN_ERROR || slope_error <= std::fabs(slope - prior_) / 3)) {
            rate_known_ = true;
            just_known_ = true;
        }
        // A learnt clock does not move by many times what either fit could
        // be off: bins that fell into other modes tilted this one. Unless
        // that lasts, the slope stays, and so do the modes it gives.
        const bool implausible =
            learnt_ && slope_error < 1 && rejected_ < MAX_REJECTED_FITS &&
            std::fabs(slope - slope_) > GATE_SIGMAS * std::hypot(slope_error, slope_error_);
        rejected_ = implausible ? rejected_ + 1 : 0;
        if (implausible) {
            group_modes(slope_);
        } else if (rate_known_ && slope_error < 1) {
            slope_ = slope;
            slope_error_ = slope_error;
        }
        if (rate_known_ && slope_error <= LEARNT_ERROR &&
            static_cast<double>(k) * BIN_SECONDS >= MIN_LEARN_SECONDS &&
            std::fabs(ratio_ - slope) <= CORRECTION_LEARNT)
            learnt_ = true;
    }
    // Without a known slope the line runs at the rate in use, on the lowest
    // mode that holds enough bins.
    const Mode* lowest = &modes_[0];
    for (std::size_t m = 0; m < mode_count_; ++m) {
        if (modes_[m].count >= std::min(k, MIN_MODE_BINS)) {
            lowest = &modes_[m];
            break;
        }
    }
    intercept_ = lowest->mean_y - rate() * lowest->mean_x;
    spread_ = spread;
    fitted_ = true;
}

void ClockFollower::group_modes(double slope) {
    const std::size_t k = count_;
    for (std::size_t i = 0; i < k; ++i) {
        order_[i] = i;
        scratch_[i] = bin(i).y - slope * bin(i).x;
    }
    std::sort(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(k),
              [this](std::size_t a, std::size_t b) { return scratch_[a] < scratch_[b]; });
    mode_count_ = 0;
    for (std::size_t j = 0; j < k; ++j) {
        // Stamps coarser than the gap step by their resolution, not by mode.
        const bool apart = j > 0 && scratch_[order_[j]] - scratch_[order_[j - 1]] >
                                        std::max(MODE_GAP_SECONDS, 2 * resolution_);
        if (j == 0 || (apart && mode_count_ < MAX_MODES))
            modes_[mode_count_++] = Mode{j, 0, 0, 0};
        Mode& mode = modes_[mode_count_ - 1];
        ++mode.count;
        mode_of_[order_[j]] = mode_count_ - 1;
    }
    for (std::size_t m = 0; m < mode_count_; ++m) {
        Mode& mode = modes_[m];
        double sx = 0, sy = 0;
        for (std::size_t j = mode.first; j < mode.first + mode.count; ++j) {
            sx += bin(order_[j]).x;
            sy += bin(order_[j]).y;
        }
        mode.mean_x = sx / static_cast<double>(mode.count);
        mode.mean_y = sy / static_cast<double>(mode.count);
    }
}

std::optional<double> ClockFollower::error(double x, double placed) const {
    if (fitted_ && rate_known_)
        return line(x) - placed;
    // Until the slope is known, a line drawn from old bins at the nominal
    // slope drifts off as fast as the device does: the latest envelope says
    // more.
    if (open_count_ >= OPEN_BIN_POINTS) {
        std::copy_n(open_.begin(), open_count_, open_scratch_.begin());
        const double low = quantile(open_scratch_.data(), open_count_,
                                    1.0 / static_cast<double>(BIN_PERCENTILE_DIVISOR));
        return low + open_slope_ * (x - open_x_) + (rate() - open_slope_) * (x - open_x_) - placed;
    }
    if (count_ > 0) {
        const Point& last = bin(count_ - 1);
        return last.y + rate() * (x - last.x) - placed;
    }
    if (open_count_ > 0)
        return open_[0] + rate() * (x - open_x_) - placed;
    return std::nullopt;
}

std::optional<double> ClockFollower::implied_offset() const {
    if (!rate_known_ || slope_ <= 0 || slope_error_ > IMPLIED_ERROR || count_ < IMPLIED_BINS)
        return std::nullopt;
    return 1 / slope_ - 1;
}

double ClockFollower::advance(double x, double placed, double dt, double pending) {
    learning_seconds_ += dt;
    if (!learnt_ && learning_seconds_ >= LEARN_SECONDS) {
        learnt_ = true;
        // Whatever it has learnt by now, it goes to: a ratio still far from
        // it would otherwise drift there slowly for the rest of the take,
        // which is heard as wow where one small change is not.
        just_known_ = rate_known_ || count_ >= MIN_SLOPE_BINS;
        rate_known_ = just_known_;
    }
    // The budget narrows over the learning time, so that the source is at its
    // learnt pitch when it counts as learnt; while learning, what the rate may
    // still be off takes its share.
    const double progress =
        learnt_ ? 1.0 : std::clamp((learning_seconds_ - 1) / (LEARN_SECONDS - 1), 0.0, 1.0);
    const double budget =
        std::max(CORRECTION_LEARNT,
                 (1 - progress) * (CORRECTION_LEARNING - (rate_known_ ? 3 * slope_error_ : 0)) +
                     progress * CORRECTION_LEARNT);
    double correction = 0;
    if (std::optional<double> e = error(x, placed)) {
        // How well the line is placed: the spread of its bins over their
        // number's root. Good stamps get a quick correction, poor ones a slow one.
        const double placing = 1.25 * noise(spread_) /
                               std::sqrt(static_cast<double>(std::max<std::size_t>(count_, 1)));
        const double gain =
            std::clamp(budget / (4 * placing), GAIN_MIN,
                       (1 - progress) * GAIN_MAX_LEARNING + progress * GAIN_MAX_LEARNT);
        // An error beyond the budget is left to a step, not bent away.
        const double left = *e - pending;
        if (std::fabs(left) < STEP_THRESHOLD_SECONDS)
            correction = std::clamp(gain * left, -budget, budget);
    }
    const double target = rate() + correction;
    if (std::exchange(just_known_, false)) {
        // The rate has just become known: the source goes to it at once, and
        // from then on only slowly.
        ratio_ = target;
    } else {
        // Fast while it learns, and slow by the time it has learnt: late
        // enough that the ratio can follow the narrowing budget.
        const double late = progress * progress;
        const double slew = std::pow(SLEW_LEARNING, 1 - late) * std::pow(SLEW_LEARNT, late) * dt;
        ratio_ += std::clamp(target - ratio_, -slew, slew);
    }
    return ratio_;
}

}  // namespace kestrune
