/*
 * Wraps one libebur128 state in a LoudnessMeter. create checks the channel count and rate against
 * the library's limits, turns the requested measures into library mode bits and, for six or more
 * channels, maps the WAVE channel order onto the library's channels. add passes whole frames
 * through and counts them, and short_term uses that count to wait for a full 3 s window. The three
 * readers turn library errors and non-finite results into an absent value, or into 0 for the
 * range.
 */
#include "loudness/loudness_meter.hpp"

#include <ebur128.h>

#include <algorithm>
#include <cmath>

namespace kestrune {

struct LoudnessMeter::State {
    ebur128_state* st = nullptr;
    // State owns the library handle, so it is destroyed on every return from create after
    // allocation and when the meter is destroyed.
    ~State() { ebur128_destroy(&st); }
};

namespace {

// Each requested measure sets its own library mode bit: ShortTerm | Range gives EBUR128_MODE_S |
// EBUR128_MODE_LRA.
int library_mode(LoudnessMeasure m) {
    int mode = 0;
    if (has(m, LoudnessMeasure::ShortTerm))
        mode |= EBUR128_MODE_S;
    if (has(m, LoudnessMeasure::Integrated))
        mode |= EBUR128_MODE_I;
    if (has(m, LoudnessMeasure::Range))
        mode |= EBUR128_MODE_LRA;
    return mode;
}

// The library's value, or absent for its "nothing measured" (−∞) and errors.
std::optional<double> finite_or_none(int rc, double value) {
    if (rc != EBUR128_SUCCESS || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace

Result<LoudnessMeter> LoudnessMeter::create(std::uint16_t channels, std::uint32_t sample_rate,
                                            LoudnessMeasure measures) {
    // The library's own limits; beyond them it fails or filters nonsense.
    if (channels == 0 || channels > 64)
        return fail(ErrorKind::InvalidData,
                    "cannot measure the loudness of " + std::to_string(channels) + " channels");
    if (sample_rate < 16 || sample_rate > 2822400)
        return fail(ErrorKind::InvalidData, "cannot measure the loudness of audio at " +
                                                std::to_string(sample_rate) + " Hz");
    auto state = std::make_unique<State>();
    state->st = ebur128_init(channels, sample_rate, library_mode(measures));
    if (!state->st)
        return fail(ErrorKind::Other, "out of memory for the loudness measurement");
    // The library's default order (L, R, C, Ls, Rs) fits five channels; in a
    // six-channel WAVE file the fourth is the LFE, which BS.1770 leaves out.
    if (channels >= 6) {
        static constexpr int WAVE_ORDER[] = {EBUR128_LEFT,          EBUR128_RIGHT,
                                             EBUR128_CENTER,        EBUR128_UNUSED,
                                             EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND};
        // Channels past the sixth are marked unused: in an eight-channel file, channels 6 and 7
        // add nothing to the loudness.
        for (unsigned c = 0; c < channels; ++c)
            (void)ebur128_set_channel(state->st, c, c < 6 ? WAVE_ORDER[c] : EBUR128_UNUSED);
    }
    return LoudnessMeter(std::move(state), channels, sample_rate);
}

LoudnessMeter::LoudnessMeter(std::unique_ptr<State> state, std::uint16_t channels,
                             std::uint32_t rate)
    : state_(std::move(state)), channels_(channels), rate_(rate) {}
LoudnessMeter::LoudnessMeter(LoudnessMeter&&) noexcept = default;
LoudnessMeter& LoudnessMeter::operator=(LoudnessMeter&&) noexcept = default;
LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add(std::span<const float> interleaved) {
    // Integer division drops a trailing partial frame: 10 floats on 3 channels pass 3 frames, and
    // the tenth sample is not added.
    const std::size_t frames = interleaved.size() / channels_;
    (void)ebur128_add_frames_float(state_->st, interleaved.data(), frames);
    frames_ += frames;
}

std::optional<double> LoudnessMeter::short_term() const {
    // The library would average the window's missing part in as silence.
    if (frames_ < std::uint64_t{rate_} * 3)
        return std::nullopt;
    double v = 0;
    const int rc = ebur128_loudness_shortterm(state_->st, &v);
    return finite_or_none(rc, v);
}

std::optional<double> LoudnessMeter::integrated() const {
    double v = 0;
    // Absent until some block rises above the absolute gate, since the library then returns −∞.
    const int rc = ebur128_loudness_global(state_->st, &v);
    return finite_or_none(rc, v);
}

double LoudnessMeter::range() const {
    double v = 0;
    const int rc = ebur128_loudness_range(state_->st, &v);
    // Errors and non-finite values both read as 0 LU.
    return finite_or_none(rc, v).value_or(0.0);
}

}  // namespace kestrune
