#pragma once
// How well one source kept to the timeline, from the pulse edges found in its
// stem: offsets against when the pulses were really captured (where that is
// known), wander against a straight line through the edges (where only the
// device's clock is known), and the pitch second by second.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::harness {

// After a source starts, or resumes after being off or a dropout, its clock
// is being learnt for this long; its pitch then has a goal of its own.
inline constexpr double LEARNING_SECONDS = 10;

struct SourceEvidence {
    std::vector<double> edges;  // the stem's pulse edges, in output frames
    std::uint32_t rate = 0;     // the stem's rate
    // Where each pulse handed to the processor belongs on the timeline (its
    // first frame, in output frames), in order; empty where unknown.
    std::vector<double> truth;
    // Timeline frames where the source starts afresh: its start, and where it
    // comes back from being off, a dropout or a stall.
    std::vector<double> restarts;
    // Timeline frames of the steps the processor reported, and of the clock's
    // jumps and the program's stalls (both sides of each): an interval
    // between edges that holds one is left out of the pitch, and the edges
    // on either side of a jump are numbered apart for the wander.
    std::vector<double> steps;
    std::vector<double> jumps;
};

// One interval between consecutive pulse edges.
struct PitchInterval {
    double at_seconds = 0;  // its first edge on the timeline
    double ppm = 0;         // its length against the steady interval
    bool learning = false;  // within LEARNING_SECONDS of a start or restart
    bool broken = false;    // holds a step or a jump
};

struct PitchFigures {
    std::vector<PitchInterval> intervals;
    double steady_frames = 0;  // the median interval
    // The steady interval against one second of the timeline: a device whose
    // clock runs fast has its pulses come sooner, and a stem that is being
    // caught up plays fast throughout.
    double steady_ppm = 0;
    // The largest deviation from steady once learnt, and while learning
    // (intervals holding a step or a jump left out of both).
    double swing_ppm = 0;
    double learning_swing_ppm = 0;
};

struct OffsetFigures {
    std::size_t matched = 0;  // edges matched to a pulse
    // First edges of a stretch half a second or more from any pulse, and
    // edges counted past the last pulse.
    std::size_t unmatched = 0;
    double worst_ms = 0;
    double worst_learnt_ms = 0;  // leaving out the learning phases
};

[[nodiscard]] PitchFigures measure_pitch(const SourceEvidence& e);

// The range (max - min) of the residuals of the learnt edges against the
// least-squares line through them, each edge numbered by the pulses it is
// from the first; in milliseconds. Each stretch between restarts and jumps
// has a line of its own (a numbering cannot be carried across a gap whose
// length the audio does not show), and the largest range counts. Stretches
// of fewer than three learnt edges count 0.
[[nodiscard]] double measure_wander_ms(const SourceEvidence& e, double steady_frames);

// Empty without a truth. The first edge of each stretch (from a start, a
// restart or a clock jump) is matched to the nearest of the next pulses; the edges after it
// count on from there by their spacing, so a pulse that never reached the
// stem is passed over and an offset that grew past half a second is still
// measured.
[[nodiscard]] std::optional<OffsetFigures> measure_offsets(const SourceEvidence& e);

}  // namespace kestrune::harness
