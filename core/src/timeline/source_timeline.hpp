#pragma once
// One source on the recording's timeline: where each chunk of its audio goes
// and at what stretch, from its timestamps (or, when they cannot be true, its
// arrival), through the stretcher into its queue of placed audio. Free of
// files, threads and resamplers: numbers in, placed audio out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "error.hpp"
#include "timeline/clock_follower.hpp"
#include "timeline/placed_queue.hpp"
#include "timeline/stamp_gate.hpp"
#include "timeline/stretch_settle.hpp"
#include "timeline/stretcher.hpp"

namespace kestrune {

// Stamps at least this much later than where the source's audio has reached,
// that have stopped falling back (by more than GAP_BAND_SECONDS or half a
// chunk) for GAP_CONFIRM_SECONDS of its audio, say that the audio between was
// lost: that much silence goes in where they began. (Chunks read late and
// handed over together fall back to the last, which is on time: no gap.)
inline constexpr double GAP_SECONDS = 0.020;
inline constexpr double GAP_CONFIRM_SECONDS = 0.030;
inline constexpr double GAP_BAND_SECONDS = 0.002;
// An error beyond the budget is a step once it has lasted this long, and
// then waits this long at most for a quiet moment of its source.
inline constexpr double STEP_CONFIRM_SECONDS = 1.0;
inline constexpr double STEP_WAIT_SECONDS = 2.0;
// How finely arrival tells time: the processor's cycle.
inline constexpr double ARRIVAL_RESOLUTION_SECONDS = 0.005;
// Arrival is reckoned back from when a cycle took a chunk by the nominal
// lengths of those after it; a device's rate may be this far off.
inline constexpr double ARRIVAL_RATE_TOLERANCE = 0.01;
// Quiet: nothing louder than -45 dBFS.
inline constexpr float QUIET_LEVEL = 0.0056f;

// One chunk as the timeline sees it.
struct TimelineChunk {
    std::span<const float> samples;  // interleaved, in the stream's format
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    std::optional<double> stamp;  // capture time of its first frame (timeline seconds)
    // The latest its first frame can have been captured, from when it reached
    // the processor (timeline seconds), and how finely that tells time.
    double arrival = 0;
    bool discontinuity = false;  // audio was lost before it
    double arrival_resolution = ARRIVAL_RESOLUTION_SECONDS;
};

// A discrete step, in frames at the target rate.
struct PlacementStep {
    std::int64_t at = 0;
    std::int64_t frames = 0;  // > 0: silence inserted; < 0: cut
    bool quiet = false;
    bool lost = false;  // the silence of audio the stream lost, not a correction
};

class SourceTimeline {
public:
    SourceTimeline(std::uint32_t target_rate, std::uint16_t target_channels);

    // Another device, or the same in another format: its clock is learnt afresh.
    void new_device();
    // Places one chunk; `now` is the timeline's present (seconds). The
    // converted audio is in converted() until the next call.
    [[nodiscard]] Result<void> place(const TimelineChunk& chunk, Stretcher& stretcher, double now);
    // Takes a pending step where the source is quiet, or anyway once it has
    // waited long enough. Once per cycle, after placing.
    void take_steps(double now);
    // Writing is about to reach `limit` (frames): a stretch whose audio ends
    // there has stalled, and what its filters hold comes out now.
    [[nodiscard]] Result<void> before_writing(std::int64_t limit, Stretcher& stretcher);
    // Ends the present stretch: what the stretcher holds comes out into the queue.
    [[nodiscard]] Result<void> close_stretch(Stretcher* stretcher);
    // Forgets what is held, and the stretch (a new instructed segment).
    void drop_held(Stretcher* stretcher);

    [[nodiscard]] PlacedQueue& placed() { return queue_; }
    [[nodiscard]] const PlacedQueue& placed() const { return queue_; }
    [[nodiscard]] std::span<const float> converted() const { return scratch_; }
    [[nodiscard]] bool in_stretch() const { return anchored_; }
    [[nodiscard]] std::uint32_t target_rate() const { return target_rate_; }

    // For the statistics.
    [[nodiscard]] double rate() const { return follower_.rate(); }
    [[nodiscard]] double ratio() const { return follower_.ratio(); }
    // Where the next input frame of the present stretch will land (timeline
    // seconds).
    [[nodiscard]] double placed_now() const { return placed_now_; }
    [[nodiscard]] std::uint64_t late_frames() const { return late_frames_; }
    [[nodiscard]] std::uint64_t stale_frames() const {
        return stale_frames_ + queue_.passed_over();
    }
    [[nodiscard]] std::uint64_t dropped_frames() const { return dropped_frames_; }
    [[nodiscard]] std::uint64_t untrusted_chunks() const { return gate_.untrusted(); }
    [[nodiscard]] bool by_arrival() const { return gate_.by_arrival(); }
    [[nodiscard]] const std::vector<PlacementStep>& steps() const { return steps_; }

private:
    [[nodiscard]] Result<void> start_stretch(const TimelineChunk& chunk, double position,
                                             Stretcher& stretcher, bool stamped);
    [[nodiscard]] Result<void> convert(std::span<const float> samples, std::size_t frames,
                                       std::uint32_t rate, Stretcher& stretcher, double placed);
    // Late stamps: how much audio the stream lost, once they say it did.
    [[nodiscard]] std::optional<std::int64_t> lost_audio(double error_frames, std::size_t frames,
                                                         std::uint32_t rate, double expected);
    [[nodiscard]] double predicted(const Stretcher& stretcher) const;
    // A stretch whose audio would reach past the chunk's arrival goes earlier.
    void keep_in_the_past(const TimelineChunk& chunk, std::size_t frames,
                          const Stretcher& stretcher, double now);
    void record_step(std::int64_t at, std::int64_t frames, bool quiet, bool lost = false);
    // The silence of lost audio goes in once the queue reaches its place.
    void insert_lost_silence();

    std::uint32_t target_rate_;
    PlacedQueue queue_;
    ClockFollower follower_;
    StretchSettle settle_;
    StampGate gate_;
    std::vector<float> scratch_;

    bool anchored_ = false;
    bool by_arrival_ = false;  // the follower has been told
    bool drained_ = false;     // its filters have let out all it delivered

    std::int64_t anchor_ = 0;          // where output frame 0 of the stretch lies
    std::uint64_t stretch_input_ = 0;  // input frames since the stretch began
    std::uint32_t stretch_rate_ = 0;   // their rate
    double first_position_ = 0;        // where the first chunk's stamp put it (frames)
    double position_now_ = 0;          // the stretch's present input position (s)
    double placed_now_ = 0;            // and where it is placed (s)
    // Input frames of the chunks in a row that came GAP_SECONDS late, the
    // least of their errors, and where the first of them went.
    std::uint64_t late_stamp_frames_ = 0;
    double late_stamp_min_ = 0;
    std::uint64_t late_stamp_flat_ = 0;  // since they last fell
    std::int64_t late_from_ = 0;
    // A step waiting for a quiet moment: its size (frames) and since when.
    std::int64_t pending_ = 0;
    double pending_since_ = 0;
    // Lost audio's silence, where the filters have yet to let out what
    // came before it.
    struct Silence {
        std::int64_t at = 0;
        std::int64_t frames = 0;
    };
    std::optional<Silence> lost_silence_;
    // Frames of output still to come whose place has been written, to drop.
    std::int64_t drop_ahead_ = 0;
    // Since when the error has been beyond the budget, and on which side.
    std::optional<double> far_since_;
    bool far_later_ = false;

    std::uint64_t late_frames_ = 0;
    std::uint64_t stale_frames_ = 0;
    std::uint64_t dropped_frames_ = 0;
    std::vector<PlacementStep> steps_;
};

}  // namespace kestrune
