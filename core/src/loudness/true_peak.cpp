#include "loudness/true_peak.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrune {
namespace {

// Zeroth-order modified Bessel function of the first kind, for the Kaiser window.
double bessel_i0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 30; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// With 12 taps per phase, a Kaiser window of this shape keeps every phase's
// gain within 0.1 dB of unity up to 18 kHz at 48 kHz (0.7 dB low at 20 kHz).
constexpr double KAISER_BETA = 4.0;

}  // namespace

TruePeak::TruePeak(std::uint32_t sample_rate) {
    factor_ = sample_rate < 96000 ? 4 : sample_rate < 192000 ? 2 : 1;
    // One tap short of whole phases, so that the centre is a tap: one phase
    // then reproduces the samples themselves and the others fall exactly
    // between them, where a crest between two samples lies.
    const std::size_t length = factor_ * TAPS_PER_PHASE - 1;
    const double centre = (static_cast<double>(length) - 1.0) / 2.0;
    std::vector<double> h(factor_ * TAPS_PER_PHASE, 0.0);
    for (std::size_t i = 0; i < length; ++i) {
        const double t = (static_cast<double>(i) - centre) / static_cast<double>(factor_);
        const double sinc =
            t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
        const double r = (static_cast<double>(i) - centre) / (centre + 0.5);
        const double window =
            bessel_i0(KAISER_BETA * std::sqrt(std::max(0.0, 1.0 - r * r))) / bessel_i0(KAISER_BETA);
        h[i] = sinc * window;
    }
    // Each phase on its own passes a constant unchanged, so a steady level
    // reads the same whichever phase holds the peak.
    phases_.resize(factor_);
    for (std::size_t p = 0; p < factor_; ++p) {
        double sum = 0;
        for (std::size_t k = 0; k < TAPS_PER_PHASE; ++k)
            sum += h[k * factor_ + p];
        for (std::size_t k = 0; k < TAPS_PER_PHASE; ++k)
            phases_[p][k] = static_cast<float>(h[k * factor_ + p] / sum);
    }
}

void TruePeak::add(std::span<const float> samples) {
    while (!samples.empty()) {
        const std::size_t n = std::min(samples.size(), CHUNK);
        std::copy_n(samples.begin(), n, input_.begin() + HISTORY);
        run_chunk(n);
        // The chunk's last samples are the next one's history.
        std::copy_n(input_.begin() + static_cast<std::ptrdiff_t>(n), HISTORY, input_.begin());
        samples = samples.subspan(n);
    }
}

void TruePeak::run_chunk(std::size_t n) {
    float peak = peak_;
    if (factor_ == 1) {
        for (std::size_t i = 0; i < n; ++i) {
            const float a = std::fabs(input_[HISTORY + i]);
            peak = a > peak ? a : peak;
        }
        peak_ = peak;
        return;
    }
    for (const std::array<float, TAPS_PER_PHASE>& taps : phases_) {
        std::fill_n(output_.begin(), n, 0.0f);
        // Output i of this phase sums input i+HISTORY (the newest) back to input i.
        for (std::size_t k = 0; k < TAPS_PER_PHASE; ++k) {
            const float c = taps[k];
            const float* in = input_.data() + HISTORY - k;
            for (std::size_t i = 0; i < n; ++i)
                output_[i] += c * in[i];
        }
        for (std::size_t i = 0; i < n; ++i) {
            const float a = std::fabs(output_[i]);
            peak = a > peak ? a : peak;
        }
    }
    peak_ = peak;
}

}  // namespace kestrune
