#pragma once
// The true peak of one channel as BS.1770-4 estimates it: the samples
// oversampled (4x below 96 kHz, 2x below 192 kHz) through a polyphase low-pass
// of 12 taps per phase, and the largest magnitude of what comes out.
// Vectorised float arithmetic: the oversampling is the costliest part of
// measuring a file, and libebur128's scalar one took three times the loudness.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrune {

class TruePeak {
public:
    inline static constexpr std::size_t TAPS_PER_PHASE = 12;

    explicit TruePeak(std::uint32_t sample_rate);

    // Allocates nothing.
    void add(std::span<const float> samples);
    // Relative to full scale; NaN samples never raise it.
    [[nodiscard]] float peak() const { return peak_; }

private:
    inline static constexpr std::size_t CHUNK = 1024;
    inline static constexpr std::size_t HISTORY = TAPS_PER_PHASE - 1;

    void run_chunk(std::size_t n);

    std::size_t factor_ = 1;
    std::vector<std::array<float, TAPS_PER_PHASE>> phases_;  // taps, newest sample first
    std::array<float, HISTORY + CHUNK> input_{};  // the last HISTORY samples, then new ones
    std::array<float, CHUNK> output_{};
    float peak_ = 0;
};

}  // namespace kestrune
