#pragma once
// Drives the real Processor on a stepped clock with one feed per source, for
// the timeline benchmark, the trace replay and the tests. Every source goes
// into a 48 kHz float stereo stem (or the mix) whose files are read as they
// are written (EdgeProbe), and the figures of timeline_figures.hpp are taken
// per source, with what the processor's stats() report.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "error.hpp"
#include "recording_mode.hpp"
#include "timeline_feed.hpp"
#include "timeline_figures.hpp"

namespace kestrune::harness {

inline constexpr std::uint32_t OUT_RATE = 48000;

struct HarnessSetup {
    RecordingMode mode = RecordingMode::StemsSilence;
    // Real time until the stop; the processor then finishes its files.
    std::chrono::nanoseconds duration{0};
    ClockModel clock;
    // Real times [from, to) during which the program was frozen (a stall):
    // the processor does not cycle, and its clock has moved on when it wakes.
    std::vector<std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds>> frozen;
};

struct SourceFigures {
    std::string name;
    std::size_t edges = 0;
    std::uint64_t stem_frames = 0;
    PitchFigures pitch;
    double wander_ms = 0;                 // once learnt
    std::optional<OffsetFigures> offset;  // where the truth is known
    std::size_t steps = 0;
    std::size_t quiet_steps = 0;
    std::uint64_t untrusted_chunks = 0;
    std::uint64_t dropped_frames = 0;
    std::uint64_t late_frames = 0;
};

struct Figures {
    std::vector<SourceFigures> sources;  // in the order of the feeds
    double seconds = 0;                  // of recording
    double largest_backlog_ms = 0;
    std::size_t steps = 0;
    std::size_t quiet_steps = 0;
    std::uint64_t untrusted_chunks = 0;
    std::uint64_t dropped_frames = 0;
    std::size_t jumps = 0;
    // Seconds of recording per second of the processor's own CPU time.
    double realtime_factor = 0;

    // The worst of every source (0 where none has the figure).
    [[nodiscard]] double worst_offset_ms() const;
    // Edges no pulse was within half a second of: offsets beyond measuring.
    [[nodiscard]] std::size_t unmatched_edges() const;
    [[nodiscard]] double pitch_swing_ppm() const;
    [[nodiscard]] double learning_swing_ppm() const;
    [[nodiscard]] double wander_ms() const;
};

// An error when the session cannot be set up or the recording fails.
[[nodiscard]] Result<Figures> run_timeline(const HarnessSetup& setup, std::vector<FeedPtr>& feeds);

// The figures as lines of text: one per source, then the totals.
[[nodiscard]] std::string describe(const Figures& f);
// One line per interval: timeline second, ppm, and what it counts towards.
[[nodiscard]] std::string describe_pitch(const SourceFigures& s);

}  // namespace kestrune::harness
