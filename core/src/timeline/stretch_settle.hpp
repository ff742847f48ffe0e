#pragma once
// Where a new stretch of a source's audio begins. A timestamp is taken once
// audio has been captured, never before, and may come late by milliseconds
// (a busy system, a driver that stamps packets as it reads them, a stream
// that hands over at once what it had queued); a stamp now and then comes
// early too. So a new stretch is placed by a low percentile of where its
// first chunks put it, over about 100 ms of them, all in hand before writing
// reaches it.

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrune {

class StretchSettle {
public:
    // A stretch starts; its first chunk's stamp is past where the stretch
    // was put by nothing, and it fills length_frames of the timeline.
    void begin(double length_frames);
    [[nodiscard]] bool settling() const { return settling_; }
    void stop() { settling_ = false; }

    // The next chunk: how far its stamp says it lies from where it was put
    // (error), how far its stamp is past the first chunk's (span) and how
    // much of the timeline it fills (length), all in frames at the target
    // rate. Returns how far the stretch should move now.
    [[nodiscard]] std::int64_t feed(double error_frames, double span_frames, double length_frames,
                                    std::uint32_t rate);
    // The queue moved it by `moved` (it may refuse part of a move).
    void moved(std::int64_t moved) { applied_ += moved; }

private:
    static constexpr std::size_t MAX_SAYS = 64;
    std::array<double, MAX_SAYS> says_{};
    std::array<double, MAX_SAYS> scratch_{};
    std::size_t count_ = 0;
    int chunks_ = 0;
    double last_span_ = 0;
    double last_length_ = 0;
    std::int64_t applied_ = 0;
    bool settling_ = false;
};

// The 10th percentile of `values`, which it reorders.
[[nodiscard]] double low_percentile(double* values, std::size_t count);

}  // namespace kestrune
