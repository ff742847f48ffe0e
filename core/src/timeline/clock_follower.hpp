#pragma once
// Follows one device's clock against the recording's from numbers alone:
// timestamps of input positions in, the stretch ratio out (output frames per
// input frame at the target rate; 1 - 100e-6 for a device 100 ppm fast).
//
// Stamps come late by up to milliseconds, in ways no program can see, and
// rarely early; so the device's line is fitted to the lower envelope of its
// stamps: the least stamp of every short bin, and a robust line through the
// last minute of those. The rate is that line's slope; where the audio is
// placed against that line is corrected slowly, inside a small pitch budget,
// and only a steady error beyond that budget is left for a discrete step.
// The ratio never moves faster than a listener could hear.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kestrune {

// A position error beyond this (seconds) is taken out by a step, not by
// bending the pitch.
inline constexpr double STEP_THRESHOLD_SECONDS = 0.010;
// A source counts as learnt this long after it started at the latest.
inline constexpr double LEARN_SECONDS = 10.0;

class ClockFollower {
public:
    ClockFollower() { reset(); }

    // A new device: nothing known, the nominal rate until its rate is learnt.
    void reset();
    // A new stretch of the same device (after lost audio): positions count
    // afresh from 0; what was learnt of its rate stays.
    void new_stretch();

    // How finely the stamps can tell time (seconds): 0 for capture stamps,
    // a cycle for arrival times.
    void set_resolution(double seconds) { resolution_ = seconds; }
    // The stamps moved later by this much (audio was lost without a mark),
    // and the placement with them: the line goes along.
    void shift(double seconds);
    // Input position x (nominal seconds since the stretch began) was
    // captured at stamp (timeline seconds, or the arrival-based estimate).
    void observe(double x, double stamp);
    // The ratio for the next dt seconds of input from x, whose first frame is
    // placed at `placed` (timeline seconds). `pending` is an error a step is
    // about to take away (seconds), which the ratio leaves alone.
    [[nodiscard]] double advance(double x, double placed, double dt, double pending);

    // Where the stamps put input position x, less where it is placed
    // (seconds): > 0 when the audio is placed too early. Empty until the
    // stretch has a bin of stamps.
    [[nodiscard]] std::optional<double> error(double x, double placed) const;
    // The slope the stamps imply against the nominal rate, once it is known
    // (0.01: the device runs 1% fast).
    [[nodiscard]] std::optional<double> implied_offset() const;

    [[nodiscard]] bool learnt() const { return learnt_; }
    [[nodiscard]] double ratio() const { return ratio_; }
    // The device's rate as learnt (output frames per input frame), 1 before.
    [[nodiscard]] double rate() const { return rate_known_ ? slope_ : prior_; }

private:
    struct Point {
        double x = 0;
        double y = 0;
    };
    static constexpr std::size_t MAX_BINS = 120;
    static constexpr std::size_t MAX_BIN_STAMPS = 512;

    void close_bin();
    [[nodiscard]] double noise(double spread) const;
    void fit();
    // Sorts the bins by their distance from a line of that slope and groups
    // them into modes.
    void group_modes(double slope);
    [[nodiscard]] double line(double x) const { return intercept_ + slope_ * x; }
    [[nodiscard]] const Point& bin(std::size_t i) const { return bins_[(first_ + i) % MAX_BINS]; }

    // Bins of the present stretch, oldest first, in a ring.
    std::array<Point, MAX_BINS> bins_{};
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    std::array<double, MAX_BINS> scratch_{};
    struct Mode {
        std::size_t first = 0;  // in order_
        std::size_t count = 0;
        double mean_x = 0;
        double mean_y = 0;
    };
    static constexpr std::size_t MAX_MODES = 8;
    std::array<std::size_t, MAX_BINS> order_{};
    std::array<std::size_t, MAX_BINS> mode_of_{};
    std::array<Mode, MAX_MODES> modes_{};
    std::size_t mode_count_ = 0;
    double slope_fit_sxx_ = 0;
    std::size_t rejected_ = 0;  // fits in a row too far from the learnt slope
    // The bin being filled: its index, where it began, and its stamps'
    // residuals against the slope in use.
    std::int64_t open_index_ = 0;
    double open_x_ = 0;
    double open_slope_ = 1;
    std::array<double, MAX_BIN_STAMPS> open_{};
    mutable std::array<double, MAX_BIN_STAMPS> open_scratch_{};
    std::size_t open_count_ = 0;

    double prior_ = 1;        // the rate in use before this stretch's own is known
    double prior_error_ = 1;  // and its standard error (1: none to speak of)
    double slope_ = 1;
    double intercept_ = 0;
    double spread_ = 0;       // robust spread of the bins about the line (s)
    double slope_error_ = 1;  // the standard error of the slope
    double resolution_ = 0;
    bool fitted_ = false;
    bool rate_known_ = false;
    bool just_known_ = false;  // the ratio goes to the rate at once, then slowly
    bool learnt_ = false;
    double learning_seconds_ = 0;
    double ratio_ = 1;
};

}  // namespace kestrune
